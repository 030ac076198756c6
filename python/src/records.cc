// Copyright 2026 The ORVELT Authors.
//
// The protocol's records as Python classes of orvelt.protocol: the protocol's own structures
// with the protocol's field names. Arrays inside a record are numpy views of the record's
// memory, so that `batch.samples[3]["x"] = 1.5` changes the record itself.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "chre_proxy_v01.h"
#include "orvelt_host/protocol.h"

namespace orvelt::python {
namespace {

using host::Command;

// The Python value of a record member: enums as their 32-bit integer.
template <typename M>
using PyInt = std::conditional_t<std::is_enum_v<M>, int32_t, M>;

//! A range-checked integer field of a record.
template <typename C, typename M>
void intField(py::class_<C> &cls, const char *name, M C::*member) {
  // The lambdas keep `name` as a bare pointer, not a copy of the text, so it must outlive the
  // class; string literals, as passed below, do.
  cls.def_property(
      name, [member](const C &c) { return static_cast<PyInt<M>>(c.*member); },
      [member, name](C &c, py::handle value) {
        // The value arrives as a plain handle so that toInt does the conversion and gets the
        // field's name for its message. An enum member goes through int32_t and is then cast, so
        // the number is not checked here against the enum's named values.
        c.*member = static_cast<M>(toInt<PyInt<M>>(value, name));
      });
}

//! A numpy view of an array inside a record; it keeps the record alive.
template <typename C, typename E, size_t N>
void arrayField(py::class_<C> &cls, const char *name, E (C::*member)[N]) {
  // The getter takes the Python object rather than a C &, because the array needs that object as
  // its owner.
  cls.def_property(
      name,
      [member](py::object self) {
        C &c = self.cast<C &>();
        // With `self` as the base, pybind11 wraps the record's memory; without a base it would
        // copy, and writes to the array would not reach the record. The shape is the whole C
        // array, whatever count another field holds.
        return py::array_t<E>({N}, {sizeof(E)}, c.*member, self);
      },
      [member, name](C &c, py::array_t<E, py::array::c_style | py::array::forcecast> values) {
        // forcecast lets a list or an array of another type in by converting it to E, and c_style
        // makes the values contiguous, which the memcpy relies on. The dimension is tested first
        // because a scalar has no shape(0) to read.
        if (values.ndim() != 1 || static_cast<size_t>(values.shape(0)) > N) {
          throw py::value_error(std::string(name) + " holds at most " + std::to_string(N) +
                                " entries");
        }
        std::memset(c.*member, 0, sizeof(c.*member));
        std::memcpy(c.*member, values.data(), static_cast<size_t>(values.shape(0)) * sizeof(E));
      });
}

//! What every record class has: keyword construction (Record(rc=1, ...)), equality of the
//! byte images, pickling as the image, and `_fields` (the field names, in record order) for the
//! package's repr.
template <typename C>
void recordCommon(py::class_<C> &cls, std::vector<const char *> fields) {
  // Builds a default record as a Python object and assigns each keyword through its property, so
  // construction applies the same checks as a later assignment. Fields not given keep the value of
  // C{}.
  cls.def(py::init([](py::kwargs kwargs) {
    py::object record = py::cast(C{});
    py::object type = py::type::of(record);
    py::object property = py::module_::import("builtins").attr("property");
    for (auto item : kwargs) {
      const std::string key = py::str(item.first);
      // A keyword must name a property with a setter. hasattr comes before the lookups because
      // attr() on a missing name would raise AttributeError instead of this TypeError. Methods
      // fail the property test, and a read-only property has None as its fset:
      // SensorInfo(name=...) is refused, while SensorInfo(sensorName=...) is accepted.
      if (key.empty() || key[0] == '_' || !py::hasattr(type, key.c_str()) ||
          !py::isinstance(type.attr(key.c_str()), property) ||
          type.attr(key.c_str()).attr("fset").is_none()) {
        throw py::type_error(py::str(type.attr("__name__")).cast<std::string>() +
                             " has no field '" + key + "'");
      }
      record.attr(key.c_str()) = item.second;
    }
    // Copies the filled record out of the temporary Python object; pybind11 moves it into the
    // instance being constructed.
    return record.cast<C>();
  }));
  // Comparing bytes takes in array slots beyond the counted ones, and tells 0.0 from -0.0.
  // is_operator makes a comparison with another type return NotImplemented, so that Python answers
  // False rather than raising TypeError.
  cls.def(
      "__eq__", [](const C &a, const C &b) { return std::memcmp(&a, &b, sizeof(C)) == 0; },
      py::is_operator());
  cls.attr("__hash__") = py::none();  // mutable
  // The image has this build's byte order and structure layout, so a pickle can be read only where
  // both are the same.
  cls.def(py::pickle(
      [](const C &c) { return py::bytes(reinterpret_cast<const char *>(&c), sizeof(C)); },
      [](const py::bytes &image) {
        const std::string bytes = image;
        C c{};
        // The length is the only check on the image, and it must come before the memcpy, which
        // reads sizeof(C) bytes: a CommandRecord takes exactly 40.
        if (bytes.size() != sizeof(C)) {
          throw py::value_error("a pickled record of the wrong size");
        }
        std::memcpy(&c, bytes.data(), sizeof(C));
        return c;
      }));
  // Nested records and arrays lie inside the structure, so the plain C++ copy is already a deep
  // one and __deepcopy__ can ignore its memo argument.
  cls.def("__copy__", [](const C &c) { return C(c); });
  cls.def("__deepcopy__", [](const C &c, py::handle) { return C(c); });
  py::tuple names(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    names[i] = py::str(fields[i]);
  }
  cls.attr("_fields") = names;
}

}  // namespace

void bindRecords(py::module_ &m) {
  // Gives numpy the structure's layout under these field names. The `samples` property needs it
  // whenever it makes or converts an array, so it has to be registered before that property is
  // used.
  PYBIND11_NUMPY_DTYPE(vrx_sens_sample_s_v01, deltaTime, x, y, z);
  py::class_<vrx_napp_cmd_msg_s_v01> commandRecord(
      m, "CommandRecord", "vrx_napp_cmd_msg_s_v01: the 40-byte command record");
  intField(commandRecord, "latency", &vrx_napp_cmd_msg_s_v01::latency);
  intField(commandRecord, "rate", &vrx_napp_cmd_msg_s_v01::rate);
  intField(commandRecord, "sensorType", &vrx_napp_cmd_msg_s_v01::sensorType);
  intField(commandRecord, "idx", &vrx_napp_cmd_msg_s_v01::idx);
  intField(commandRecord, "sensorHandle", &vrx_napp_cmd_msg_s_v01::sensorHandle);
  intField(commandRecord, "cmd", &vrx_napp_cmd_msg_s_v01::cmd);
  intField(commandRecord, "flags", &vrx_napp_cmd_msg_s_v01::flags);
  intField(commandRecord, "mode", &vrx_napp_cmd_msg_s_v01::mode);
  recordCommon(commandRecord,
               {"latency", "rate", "sensorType", "idx", "sensorHandle", "cmd", "flags", "mode"});

  py::class_<vrx_sensorInfo_v01> sensorInfo(
      m, "SensorInfo", "vrx_sensorInfo_v01: the 216-byte sensor description of a response");
  intField(sensorInfo, "sensorName_len", &vrx_sensorInfo_v01::sensorName_len);
  // The getter returns a copy as bytes, unlike the array fields: the name is changed by assigning
  // the whole field, not by writing into what was read.
  sensorInfo.def_property(
      "sensorName",
      [](const vrx_sensorInfo_v01 &si) {
        return py::bytes(reinterpret_cast<const char *>(si.sensorName), sizeof(si.sensorName));
      },
      [](vrx_sensorInfo_v01 &si, py::handle value) {
        // The bytes are copied out and measured before the record is touched, so a refused value
        // leaves the old name in place.
        const std::vector<uint8_t> bytes = bufferBytes(value, "sensorName");
        if (bytes.size() > sizeof(si.sensorName)) {
          throw py::value_error("sensorName holds at most " +
                                std::to_string(sizeof(si.sensorName)) + " bytes");
        }
        // Clearing first leaves no tail of a longer old name: after b"abc", bytes 3 to 63 are
        // zero. sensorName_len is not updated, so `name` changes length only when that field is
        // set too.
        std::memset(si.sensorName, 0, sizeof(si.sensorName));
        std::memcpy(si.sensorName, bytes.data(), bytes.size());
      },
      "All 64 bytes of the field; `name` is the text that sensorName_len counts.");
  sensorInfo.def_property_readonly(
      "name",
      [](const vrx_sensorInfo_v01 &si) {
        // The count is a field that can hold more than the array does, so it is capped before it
        // bounds the read: 200 gives 64, 5 gives 5.
        const size_t n = std::min<size_t>(si.sensorName_len, sizeof(si.sensorName));
        // Latin-1 maps each byte to one character, so bytes that are not valid UTF-8 still decode
        // and the text has n characters. The call returns a new reference, which reinterpret_steal
        // takes over.
        py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(
            reinterpret_cast<const char *>(si.sensorName), static_cast<Py_ssize_t>(n), nullptr));
        return text;
      },
      "The first sensorName_len bytes of sensorName (at most 64), as text.");
  intField(sensorInfo, "num_supportedRates", &vrx_sensorInfo_v01::num_supportedRates);
  // Assigning rates does not change num_supportedRates; the caller sets both.
  arrayField(sensorInfo, "supportedRates", &vrx_sensorInfo_v01::supportedRates);
  intField(sensorInfo, "sensorType", &vrx_sensorInfo_v01::sensorType);
  intField(sensorInfo, "numAxis", &vrx_sensorInfo_v01::numAxis);
  intField(sensorInfo, "interrupt", &vrx_sensorInfo_v01::interrupt);
  intField(sensorInfo, "flags1", &vrx_sensorInfo_v01::flags1);
  intField(sensorInfo, "minSamples", &vrx_sensorInfo_v01::minSamples);
  intField(sensorInfo, "biasType", &vrx_sensorInfo_v01::biasType);
  intField(sensorInfo, "rawType", &vrx_sensorInfo_v01::rawType);
  intField(sensorInfo, "pad", &vrx_sensorInfo_v01::pad);
  sensorInfo.def_readwrite("rawScale", &vrx_sensorInfo_v01::rawScale);
  // Lists the readable `name` in place of sensorName, so these are names to show, not the keywords
  // the constructor takes.
  recordCommon(sensorInfo, {"sensorName_len", "name", "num_supportedRates", "supportedRates",
                            "sensorType", "numAxis", "interrupt", "flags1", "minSamples",
                            "biasType", "rawType", "pad", "rawScale"});

  py::class_<vrx_napp_evt_msg_s_v01> response(
      m, "Response", "vrx_napp_evt_msg_s_v01: the 256-byte answer to a command");
  intField(response, "rc", &vrx_napp_evt_msg_s_v01::rc);
  intField(response, "napp_version", &vrx_napp_evt_msg_s_v01::napp_version);
  intField(response, "sensorHandle", &vrx_napp_evt_msg_s_v01::sensorHandle);
  // Reading `si` gives a reference into the response that keeps it alive, so `response.si.numAxis
  // = 3` changes the response itself; assigning a SensorInfo copies it in.
  response.def_readwrite("si", &vrx_napp_evt_msg_s_v01::si);
  intField(response, "cur_rate", &vrx_napp_evt_msg_s_v01::cur_rate);
  intField(response, "interval", &vrx_napp_evt_msg_s_v01::interval);
  intField(response, "latency", &vrx_napp_evt_msg_s_v01::latency);
  intField(response, "enabled", &vrx_napp_evt_msg_s_v01::enabled);
  recordCommon(response, {"rc", "napp_version", "sensorHandle", "si", "cur_rate", "interval",
                          "latency", "enabled"});

  py::class_<vrx_SensorFirstSample_s_v01> firstSample(
      m, "FirstSample", "vrx_SensorFirstSample_s_v01: the counts of a batch");
  intField(firstSample, "numSamples", &vrx_SensorFirstSample_s_v01::numSamples);
  intField(firstSample, "numFlushes", &vrx_SensorFirstSample_s_v01::numFlushes);
  intField(firstSample, "biasBits", &vrx_SensorFirstSample_s_v01::biasBits);
  intField(firstSample, "interrupt", &vrx_SensorFirstSample_s_v01::interrupt);
  recordCommon(firstSample, {"numSamples", "numFlushes", "biasBits", "interrupt"});

  py::class_<vrx_sensor_event_msg_v01> batch(
      m, "Batch",
      "vrx_sensor_event_msg_v01: a 1648-byte batch of at most 100 samples. `samples` is all\n"
      "100 slots as a numpy record array (deltaTime, x, y, z); the first samples_len hold data.");
  intField(batch, "hub_id", &vrx_sensor_event_msg_v01::hub_id);
  intField(batch, "app_id", &vrx_sensor_event_msg_v01::app_id);
  intField(batch, "sensorType", &vrx_sensor_event_msg_v01::sensorType);
  intField(batch, "numAxis", &vrx_sensor_event_msg_v01::numAxis);
  batch.def_readwrite("samplesInfo", &vrx_sensor_event_msg_v01::samplesInfo);
  intField(batch, "firstSampleTs", &vrx_sensor_event_msg_v01::firstSampleTs);
  intField(batch, "samples_len", &vrx_sensor_event_msg_v01::samples_len);
  // Writing samples leaves samples_len alone: three samples written count as data only once
  // samples_len is 3.
  arrayField(batch, "samples", &vrx_sensor_event_msg_v01::samples);
  recordCommon(batch, {"hub_id", "app_id", "sensorType", "numAxis", "samplesInfo", "firstSampleTs",
                       "samples_len", "samples"});

  // The protocol's own names for the same classes.
  m.attr("vrx_napp_cmd_msg_s_v01") = commandRecord;
  m.attr("vrx_sensorInfo_v01") = sensorInfo;
  m.attr("vrx_napp_evt_msg_s_v01") = response;
  m.attr("vrx_SensorFirstSample_s_v01") = firstSample;
  m.attr("vrx_sensor_event_msg_v01") = batch;

  // CommandRecord must be registered before this point, because the default for `record` is
  // converted to a Python object as the constructor is defined.
  py::class_<Command>(m, "Command", "A command message: its message type and its record.")
      .def(py::init([](py::handle messageType, const vrx_napp_cmd_msg_s_v01 &record) {
             return host::command(toInt<uint32_t>(messageType, "message_type"), record);
           }),
           py::arg("message_type"), py::arg("record") = vrx_napp_cmd_msg_s_v01{})
      .def_property(
          "message_type", [](const Command &c) { return c.messageType; },
          [](Command &c, py::handle v) { c.messageType = toInt<uint32_t>(v, "message_type"); })
      .def_readwrite("record", &Command::record)
      .def(
          "bytes", [](const Command &c) { return bytesOf(c.bytes()); },
          "The 40-byte payload of the message.")
      .def("__bytes__", [](const Command &c) { return bytesOf(c.bytes()); })
      .def("__eq__",
           [](const Command &a, const Command &b) {
             return a.messageType == b.messageType &&
                    std::memcmp(&a.record, &b.record, sizeof(a.record)) == 0;
           })
      .def("__repr__", [](const Command &c) {
        // A type without a name yields null here, and the hexadecimal form is shown instead.
        const char *name = host::commandName(c.messageType);
        char type[16];
        // Pads to at least five digits, so 0x12 prints as 0x00012. The longest 32-bit value takes
        // 10 characters and the terminator, which fits in 16.
        std::snprintf(type, sizeof(type), "0x%05X", c.messageType);
        return std::string("Command(") + (name ? name : type) + ", " +
               py::repr(py::cast(c.record)).cast<std::string>() + ")";
      });
  // Both members can be reassigned, so a hash could change while a command sits in a set or dict;
  // None makes hash() raise TypeError.
  m.attr("Command").attr("__hash__") = py::none();
}

}  // namespace orvelt::python
