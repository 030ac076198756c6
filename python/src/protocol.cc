// Copyright 2026 The ORVELT Authors.
//
// orvelt.protocol: the host protocol library as it stands (its records are bound in
// records.cc). Every check and every message is the library's: a failed decode raises
// ProtocolError with its text.
#include "orvelt_host/protocol.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "chre_proxy_v01.h"
#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::python {
namespace {

//! orvelt.ProtocolError, a ValueError; kept for the life of the interpreter.
PyObject *protocolError = nullptr;

// The exception is built as an object, not set from a plain string, because callers need the
// message type and the record as attributes. Each path ends in a throw, which [[noreturn]] relies
// on. The GIL must be held, and bindProtocol must already have filled protocolError.
template <typename Record>
[[noreturn]] void raiseProtocolError(const std::string &error, uint32_t messageType,
                                     const Record &record) {
  // PyObject_CallFunction returns a new reference, so it is stolen here, not borrowed, and freed
  // when the object goes out of scope. It is null when the constructor itself failed; that Python
  // error is then already set and passes on unchanged.
  py::object exception =
      py::reinterpret_steal<py::object>(PyObject_CallFunction(protocolError, "s", error.c_str()));
  if (!exception) {
    throw py::error_already_set();
  }
  exception.attr("message_type") = messageType;
  // Casting a const reference makes pybind11 copy the record, so the exception can outlive the
  // decode result that the record came from.
  exception.attr("record") = py::cast(record);
  // PyErr_SetObject takes its own references. error_already_set then picks up the pending error,
  // and pybind11 hands it back to the interpreter at the call boundary.
  PyErr_SetObject(protocolError, exception.ptr());
  throw py::error_already_set();
}

// Record appears only as the return type and cannot be deduced, so callers spell it out while
// Decode follows from the argument. The message type is checked before the data, so a call with
// both wrong reports the type.
template <typename Record, typename Decode>
Record decodeOrRaise(Decode decode, py::handle messageType, py::handle data) {
  const uint32_t type = toInt<uint32_t>(messageType, "message_type");
  // The decoder reads from this private copy, so the caller's buffer is already released by the
  // time it runs.
  const std::vector<uint8_t> bytes = bufferBytes(data, "data");
  auto decoded = decode(type, bytes.data(), bytes.size());
  // A failed decode still carries a record, which goes into the exception so that Python code can
  // inspect what arrived.
  if (!decoded) {
    raiseProtocolError(decoded.error, type, decoded.record);
  }
  return decoded.record;
}

// A null name means the library knows none for the value. Both arms are wrapped as py::object
// because str and none have no common type for the conditional.
py::object nameOrNone(const char *name) {
  return name ? py::object(py::str(name)) : py::object(py::none());
}

// Every value an enum declares (sentinels included) as a module constant under its protocol
// name, found through the library's own name functions.
template <typename Name>
void declareNames(py::module_ &m, Name name, int64_t first, int64_t last) {
  // Values without a name are skipped, so a scan may run across gaps in an enum. The constant
  // keeps the signed 64-bit value even where the name lookup casts it: -2147483647 is looked up
  // among commands as 0x80000001 but stored as -2147483647.
  auto declare = [&](int64_t value) {
    if (const char *text = name(value)) {
      m.attr(text) = value;
    }
  };
  // The two sentinels lie far outside any scanned range, so they are tried separately from the
  // loop, which includes both of its ends.
  declare(-2147483647);
  for (int64_t value = first; value <= last; ++value) {
    declare(value);
  }
  declare(2147483647);
}

// Integer arguments arrive as raw handles and go through toInt, so a value that does not fit
// raises a ValueError naming the argument instead of pybind11's general overload TypeError.
void bindCommands(py::module_ &m) {
  auto u32 = [](py::handle v, const char *what) { return toInt<uint32_t>(v, what); };
  m.def(
      "encode_command",
      [](const vrx_napp_cmd_msg_s_v01 &r) { return bytesOf(host::encodeCommand(r)); },
      py::arg("record"), "The 40-byte image of a command record.");
  // The default record is converted to a Python object while this def runs, not at call time, so
  // its class must already be registered or the import fails.
  m.def(
      "command",
      [u32](py::handle type, const vrx_napp_cmd_msg_s_v01 &record) {
        return host::command(u32(type, "message_type"), record);
      },
      py::arg("message_type"), py::arg("record") = vrx_napp_cmd_msg_s_v01{},
      "A command of any message type with the given record (all zero by default).");
  // For example, a find command of type 0x10005 becomes 0x10405.
  m.def("as_alias", &host::asAlias, py::arg("command"),
        "The same command under its alias type (type + 0x400).");
  m.def("reset_testapp", &host::resetTestApp, "NAPP_CMD_RESET_TESTAPP_V01");
  m.def("get_testapp_info", &host::getTestAppInfo, "NAPP_CMD_GET_TESTAPP_INFO_V01");
  m.def("enable_events", &host::enableEvents, "NAPP_CMD_EVENT_ENABLE_V01");
  m.def("disable_events", &host::disableEvents, "NAPP_CMD_EVENT_DISABLE_V01");
  // The full 32-bit value is accepted and sent, so 0x101 passes the check here although its low
  // byte is 1, the accelerometer.
  m.def(
      "find_sensor", [u32](py::handle type) { return host::findSensor(u32(type, "sensor_type")); },
      py::arg("sensor_type"), "NAPP_CMD_SENS_FIND_V01 (the nanoapp reads the low byte)");
  // Wraps a library builder in the argument checks that configure and change_rate share. The inner
  // lambda captures build and u32 by value because it lives on in the bound function after this
  // call returns.
  auto configureLike = [u32](auto build) {
    return [u32, build](py::handle handle, py::handle rate, py::handle latencyNs, py::handle mode) {
      return build(u32(handle, "sensor_handle"), u32(rate, "rate"),
                   toInt<uint64_t>(latencyNs, "latency_ns"), u32(mode, "mode"));
    };
  };
  // A rate of 51200 asks for 50 Hz (50 * 1024).
  m.def("configure", configureLike(&host::configure), py::arg("sensor_handle"), py::arg("rate"),
        py::arg("latency_ns") = 0, py::arg("mode") = 1,
        "NAPP_CMD_SENS_REQUEST_V01: rate in 1/1024 Hz, latency in ns, a chreSensorConfigureMode.");
  m.def("change_rate", configureLike(&host::changeRate), py::arg("sensor_handle"), py::arg("rate"),
        py::arg("latency_ns") = 0, py::arg("mode") = 1,
        "NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, with the fields of configure().");
  m.def("sensor_event", &host::sensorEvent, "NAPP_CMD_SENS_EVENT_V01");
  m.def(
      "get_current_rate",
      [u32](py::handle h) { return host::getCurrentRate(u32(h, "sensor_handle")); },
      py::arg("sensor_handle"), "NAPP_CMD_SENS_GET_CUR_RATE_V01");
  m.def(
      "release", [u32](py::handle h) { return host::release(u32(h, "sensor_handle")); },
      py::arg("sensor_handle"), "NAPP_CMD_SENS_RELEASE_V01");
  m.def("trigger_on_demand", &host::triggerOnDemand, "NAPP_CMD_SENS_TRIG_ON_DEMAND_V01");
}

void bindDecoding(py::module_ &m) {
  // Registered ahead of kind_of, so that the generated signature shows the Python name of the enum
  // and not the C++ one.
  py::enum_<host::MessageKind>(m, "MessageKind")
      .value("RESPONSE", host::MessageKind::Response)
      .value("BATCH", host::MessageKind::Batch)
      .value("UNKNOWN", host::MessageKind::Unknown);
  m.def(
      "kind_of", [](py::handle t) { return host::kindOf(toInt<uint32_t>(t, "message_type")); },
      py::arg("message_type"),
      "RESPONSE for 0x10001 to 0x1000B, BATCH for 0x0101 to 0x01FF, UNKNOWN otherwise.");
  m.def(
      "decode_response",
      [](py::handle type, py::handle data) {
        return decodeOrRaise<vrx_napp_evt_msg_s_v01>(host::decodeResponse, type, data);
      },
      py::arg("message_type"), py::arg("data"),
      "The checked Response of a message; ProtocolError names the first problem.");
  m.def(
      "decode_batch",
      [](py::handle type, py::handle data) {
        return decodeOrRaise<vrx_sensor_event_msg_v01>(host::decodeBatch, type, data);
      },
      py::arg("message_type"), py::arg("data"),
      "The checked Batch of a message; ProtocolError names the first problem.");
  // The return type is py::object because the two branches yield different record classes. Type
  // 0x0101 goes to the batch decoder and 0x10005 to the response decoder.
  m.def(
      "decode",
      [](py::handle type, py::handle data) -> py::object {
        if (host::kindOf(toInt<uint32_t>(type, "message_type")) == host::MessageKind::Batch) {
          return py::cast(decodeOrRaise<vrx_sensor_event_msg_v01>(host::decodeBatch, type, data));
        }
        // Responses, and every other type, which the response decoder refuses by name.
        return py::cast(decodeOrRaise<vrx_napp_evt_msg_s_v01>(host::decodeResponse, type, data));
      },
      py::arg("message_type"), py::arg("data"),
      "A Response or a Batch, by message type; ProtocolError for anything else.");
  m.def(
      "encode_response",
      [](const vrx_napp_evt_msg_s_v01 &r) { return bytesOf(host::encodeResponse(r)); },
      py::arg("response"), "The 256-byte image of a response.");
  m.def(
      "encode_batch",
      [](const vrx_sensor_event_msg_v01 &b) { return bytesOf(host::encodeBatch(b)); },
      py::arg("batch"), "The 1648-byte image of a batch.");
  m.def("sample_times", &host::sampleTimes, py::arg("batch"),
        "The absolute time (ns) of each of the batch's samples_len samples.");
  // Zero is a real answer here: any-motion (2) gives 0, while light (12), which is not forwarded,
  // gives None. Callers should compare with None, not test for truth.
  m.def(
      "batch_num_axis",
      [](py::handle t) { return host::batchNumAxis(toInt<uint32_t>(t, "sensor_type")); },
      py::arg("sensor_type"),
      "numAxis of the batches of a forwarded sensor type (3, 1 or 0); None for others.");
  m.def(
      "is_forwarded_sensor_type",
      [](py::handle t) { return host::isForwardedSensorType(toInt<uint32_t>(t, "sensor_type")); },
      py::arg("sensor_type"));
}

void bindForwardedTypes(py::module_ &m) {
  using protocol::ForwardedType;
  using protocol::PayloadKind;
  py::enum_<PayloadKind>(m, "PayloadKind", "The CHRE data record a sensor type's events carry.")
      .value("THREE_AXIS", PayloadKind::kThreeAxis)
      .value("FLOAT", PayloadKind::kFloat)
      .value("BYTE", PayloadKind::kByte)
      .value("OCCURRENCE", PayloadKind::kOccurrence);
  // The fields are read-only because the Python objects made below refer straight to the shared
  // constant table.
  py::class_<ForwardedType>(m, "ForwardedType", "One sensor type that the nanoapp forwards.")
      .def_readonly("sensorType", &ForwardedType::sensorType)
      .def_readonly("payload", &ForwardedType::payload)
      .def_readonly("shortName", &ForwardedType::shortName)
      .def_readonly("unit", &ForwardedType::unit)
      .def_readonly("valueName", &ForwardedType::valueName)
      .def_property_readonly("numAxis",
                             [](const ForwardedType &row) { return numAxisOf(row.payload); })
      .def("__repr__", [](const ForwardedType &row) {
        // std::to_string promotes the uint8_t to int, so the number is printed and not a
        // character. The first row reads ForwardedType(sensorType=1,
        // payload=PayloadKind.THREE_AXIS, shortName='accel').
        return "ForwardedType(sensorType=" + std::to_string(row.sensorType) +
               ", payload=" + py::str(py::cast(row.payload)).cast<std::string>() + ", shortName='" +
               row.shortName + "')";
      });
  // Both lists are filled in table order, so an index means the same row in each; they are then
  // frozen as tuples. ForwardedType has to be registered before the casts in this loop.
  py::list rows;
  py::list types;
  for (const ForwardedType &row : protocol::kForwardedTypes) {
    // The table has static storage, so a reference stays valid for the life of the process. The
    // default policy would copy each row.
    rows.append(py::cast(row, py::return_value_policy::reference));
    types.append(row.sensorType);
  }
  m.attr("FORWARDED_TYPES") = py::tuple(rows);
  m.attr("FORWARDED_SENSOR_TYPES") = py::tuple(types);
  m.def(
      "forwarded_type",
      [](py::handle t) -> py::object {
        // The lookup compares at 32 bits, so 257 finds nothing and is not narrowed to 1, the
        // accelerometer.
        const ForwardedType *row = protocol::findForwardedType(toInt<uint32_t>(t, "sensor_type"));
        // With the reference policy pybind11 finds the object it already holds for that address,
        // so forwarded_type(1) is the same object as FORWARDED_TYPES[0].
        return row ? py::cast(row, py::return_value_policy::reference) : py::object(py::none());
      },
      py::arg("sensor_type"), "The ForwardedType row of a sensor type; None when not forwarded.");
}

void bindNames(py::module_ &m) {
  // These enums are looked up as signed values, since their lowest sentinel is negative; commands
  // use uint32_t instead.
  auto i32 = [](py::handle v, const char *what) { return toInt<int32_t>(v, what); };
  m.def(
      "command_name",
      [](py::handle t) { return nameOrNone(host::commandName(toInt<uint32_t>(t, "value"))); },
      py::arg("message_type"), "NAPP_CMD_..._V01, or None (alias types have no name).");
  m.def(
      "rc_name", [i32](py::handle v) { return nameOrNone(host::rcName(i32(v, "rc"))); },
      py::arg("rc"));
  m.def(
      "sensor_type_name",
      [i32](py::handle v) { return nameOrNone(host::sensorTypeName(i32(v, "sensor_type"))); },
      py::arg("sensor_type"));
  m.def(
      "num_axis_name",
      [i32](py::handle v) { return nameOrNone(host::numAxisName(i32(v, "num_axis"))); },
      py::arg("num_axis"));
  m.def(
      "sensor_type_short_name",
      [i32](py::handle v) { return nameOrNone(host::sensorTypeShortName(i32(v, "sensor_type"))); },
      py::arg("sensor_type"), "\"accel\", \"gyro-uncal\", ...; None for undeclared values.");
  m.def(
      "parse_sensor_type",
      [](const std::string &text) {
        const auto type = host::parseSensorType(text);
        if (!type) {
          throw py::value_error("'" + text + "' is not a sensor type");
        }
        return *type;
      },
      py::arg("text"),
      "A sensor type from a short name, a protocol name or a number; ValueError otherwise.");

  // Only the eleven command values are scanned, so alias types get no constants.
  declareNames(
      m, [](int64_t v) { return host::commandName(static_cast<uint32_t>(v)); },
      NAPP_CMD_RESET_TESTAPP_V01, NAPP_CMD_SENS_TRIG_ON_DEMAND_V01);
  // Result codes come in two groups, 0 to 13 and 256 to 263, so the scan runs past the gap to
  // 0x1FF.
  declareNames(
      m, [](int64_t v) { return host::rcName(static_cast<int32_t>(v)); }, 0, 0x1FF);
  // The scan reaches 0xFF to take in the user types at 64 and 128, passing over unused numbers
  // such as 38.
  declareNames(
      m, [](int64_t v) { return host::sensorTypeName(static_cast<int32_t>(v)); }, 0, 0xFF);
  declareNames(
      m, [](int64_t v) { return host::numAxisName(static_cast<int32_t>(v)); }, 0, 0xFF);
}

void bindConversions(py::module_ &m) {
  // A rate of 51200 gives 50 Hz. Rates and intervals are checked as integers of their wire width,
  // while the Hz arguments below go directly to the library, which saturates what does not fit.
  m.def(
      "rate_to_hz", [](py::handle r) { return host::rateToHz(toInt<uint32_t>(r, "rate")); },
      py::arg("rate"), "rate / 1024, exact.");
  m.def("hz_to_rate", &host::hzToRate, py::arg("hz"),
        "hz * 1024 rounded to nearest, saturating at 0 and 4294967295.");
  m.def("hz_to_interval_ns", &host::hzToIntervalNs, py::arg("hz"),
        "1e9 / hz rounded to nearest; all ones for 0 Hz, NaN and negative values.");
  m.def(
      "interval_to_hz",
      [](py::handle i) { return host::intervalToHz(toInt<uint64_t>(i, "interval_ns")); },
      py::arg("interval_ns"), "1e9 / interval; inf for 0.");
  // The constant is 1e9 ns times the 1024 steps per Hz: a rate of 51200 gives 20000000 ns, and
  // interval_to_rate turns that back into 51200.
  m.def(
      "rate_to_interval_ns",
      [](py::handle r) { return host::rateToIntervalNs(toInt<uint32_t>(r, "rate")); },
      py::arg("rate"), "1.024e12 / rate rounded to nearest; all ones for 0.");
  m.def(
      "interval_to_rate",
      [](py::handle i) { return host::intervalToRate(toInt<uint64_t>(i, "interval_ns")); },
      py::arg("interval_ns"), "1.024e12 / interval rounded to nearest, saturating.");
}

}  // namespace

void bindProtocol(py::module_ &top) {
  // Deriving from ValueError lets one except clause catch both a failed decode and an argument out
  // of range. The new reference returned here is kept in the static pointer and not released.
  protocolError = PyErr_NewExceptionWithDoc(
      "orvelt.ProtocolError",
      "A message that breaks the protocol's rules. The text is the host library's; "
      "`message_type` is the type decoded as, `record` the record as received (all zero when "
      "type or size was wrong).",
      PyExc_ValueError, nullptr);
  if (!protocolError) {
    throw py::error_already_set();
  }
  // py::handle owns nothing; storing the attribute adds a reference of its own, so the static
  // pointer keeps its own.
  top.attr("ProtocolError") = py::handle(protocolError);

  // The submodule starts out under the extension's name. It must be renamed before any class is
  // bound, because pybind11 reads the scope's name when it creates the class.
  py::module_ m = top.def_submodule("protocol", "The ORVELT host protocol");
  // Classes defined below report the public module as theirs (for reprs and pickling).
  m.attr("__name__") = "orvelt.protocol";
  // Both modules expose the same class object, so catching either one catches the other.
  m.attr("ProtocolError") = py::handle(protocolError);
  m.attr("COMMAND_SIZE") = host::kCommandSize;
  m.attr("RESPONSE_SIZE") = host::kResponseSize;
  m.attr("BATCH_SIZE") = host::kBatchSize;
  m.attr("ORVELT_APP_ID") = host::kOrveltAppId;
  m.attr("NAPP_CMD_ALIAS_OFFSET_V01") = NAPP_CMD_ALIAS_OFFSET_V01;
  m.attr("VRX_SENSOR_EVENT_MSG_BASE_V01") = VRX_SENSOR_EVENT_MSG_BASE_V01;
  m.attr("VRX_MAX_SAMPLES_V01") = VRX_MAX_SAMPLES_V01;
  m.attr("VRX_SENSOR_NAME_SIZE_V01") = VRX_SENSOR_NAME_SIZE_V01;
  m.attr("VRX_MAX_SUPPORTED_RATES_V01") = VRX_MAX_SUPPORTED_RATES_V01;
  m.attr("VRX_NAPP_VERSION_V01") = VRX_NAPP_VERSION_V01;
  // Records come first: the default argument of command() needs its record class registered, and
  // the signatures made by later binders then show Python class names.
  bindRecords(m);
  bindCommands(m);
  bindDecoding(m);
  bindForwardedTypes(m);
  bindNames(m);
  bindConversions(m);
}

}  // namespace orvelt::python
