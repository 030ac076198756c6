"""orvelt.protocol: commands, checked decoding, names and conversions through the bindings.

Expected byte images are built here with `struct` from the record layouts (offsets as the
protocol fixes them: command latency@0 rate@8 sensorType@12 idx@16 sensorHandle@20 cmd@24
flags@28 mode@32; response rc@0 napp_version@4 sensorHandle@8 si@12 cur_rate@228
interval@232 latency@240 enabled@248; batch hub_id@0 app_id@8 sensorType@16 numAxis@20
samplesInfo@21 firstSampleTs@32 samples_len@40 samples@44+16k), not with the code under test.
"""

import copy
import math
import pickle
import struct

import numpy as np
import pytest

import orvelt
import orvelt.protocol as p

APP_ID = 0x2054415256000040
COMMAND = struct.Struct("<QIiIIIII4x")
assert COMMAND.size == 40


def response_image(rc=0, napp_version=0, handle=0, name=b"", sensor_type=0, cur_rate=0,
                   interval=0, latency=0, enabled=0):
    si = struct.pack("<B64sB2x32IiiBBHBBHf", len(name), name, 0, *([0] * 32), sensor_type, 0,
                     0, 0, 0, 0, 0, 0, 0.0)
    assert len(si) == 216
    image = struct.pack("<iII", rc, napp_version, handle) + si
    image += struct.pack("<IQQI4x", cur_rate, interval, latency, enabled)
    assert len(image) == 256
    return bytearray(image)


def batch_image(sensor_type=1, num_axis=3, first_ts=0, samples=()):
    image = bytearray(1648)
    struct.pack_into("<IxxxxQiBB", image, 0, 0, APP_ID, sensor_type, num_axis, len(samples))
    struct.pack_into("<QI", image, 32, first_ts, len(samples))
    for k, sample in enumerate(samples):
        struct.pack_into("<Ifff", image, 44 + 16 * k, *sample)
    return image


FIND_ACCEL = response_image(handle=1001, name=b"Simulated Accelerometer", sensor_type=1)
ACCEL_BATCH = batch_image(first_ts=5_000_000_000,
                          samples=[(0, 0.5, -0.25, 9.75), (20_000_000, 0.5, -0.25, 9.8125),
                                   (20_000_001, 1.0, 2.0, 3.0)])


class TestCommands:
    @pytest.mark.parametrize("command, message_type, fields", [
        (p.reset_testapp(), 0x10001, {}),
        (p.get_testapp_info(), 0x10002, {}),
        (p.enable_events(), 0x10003, {}),
        (p.disable_events(), 0x10004, {}),
        (p.find_sensor(0x101), 0x10005, {"sensorType": 0x101}),
        (p.configure(1001, 51200, 100_000_000, 0x103), 0x10006,
         {"sensorHandle": 1001, "rate": 51200, "latency": 100_000_000, "mode": 0x103}),
        (p.sensor_event(), 0x10007, {}),
        (p.change_rate(7, 2**32 - 1, 2**64 - 1, 1), 0x10008,
         {"sensorHandle": 7, "rate": 2**32 - 1, "latency": 2**64 - 1, "mode": 1}),
        (p.get_current_rate(1002), 0x10009, {"sensorHandle": 1002}),
        (p.release(1003), 0x1000A, {"sensorHandle": 1003}),
        (p.trigger_on_demand(), 0x1000B, {}),
        (p.command(0x20000), 0x20000, {}),
    ])
    def test_builders_fill_only_their_fields(self, command, message_type, fields):
        assert command.message_type == message_type
        names = ("latency", "rate", "sensorType", "idx", "sensorHandle", "cmd", "flags", "mode")
        expected = dict.fromkeys(names, 0) | fields
        image = bytes(command)
        assert image == command.bytes() == p.encode_command(command.record)
        assert COMMAND.unpack(image) == tuple(expected[n] for n in names)
        assert image[36:] == bytes(4)

    def test_alias_adds_0x400_and_keeps_the_record(self):
        find = p.find_sensor(1)
        alias = p.as_alias(find)
        assert alias.message_type == 0x10405
        assert alias.record == find.record
        assert p.command_name(alias.message_type) is None

    def test_a_command_from_a_record(self):
        record = p.CommandRecord(sensorHandle=9, rate=1024, mode=3)
        command = p.Command(p.NAPP_CMD_SENS_REQUEST_V01, record)
        assert command == p.configure(9, 1024, 0, 3)
        assert command != p.configure(9, 1024, 0, 1)
        assert "NAPP_CMD_SENS_REQUEST_V01" in repr(command)

    @pytest.mark.parametrize("call, argument", [
        (lambda: p.find_sensor(-1), "sensor_type"),
        (lambda: p.find_sensor(2**32), "sensor_type"),
        (lambda: p.configure(2**32, 1), "sensor_handle"),
        (lambda: p.configure(1, -1), "rate"),
        (lambda: p.configure(1, 1, 2**64), "latency_ns"),
        (lambda: p.configure(1, 1, -5), "latency_ns"),
        (lambda: p.change_rate(1, 1, 0, 2**32), "mode"),
        (lambda: p.release(-1), "sensor_handle"),
        (lambda: p.command(2**40), "message_type"),
        (lambda: p.CommandRecord(rate=2**32), "rate"),
        (lambda: p.Response(rc=2**31), "rc"),
        (lambda: p.SensorInfo(sensorName_len=256), "sensorName_len"),
        (lambda: p.Batch(samples_len=-1), "samples_len"),
    ])
    def test_out_of_range_values_are_value_errors_naming_the_argument(self, call, argument):
        with pytest.raises(ValueError, match=argument):
            call()

    def test_wrong_types_are_type_errors(self):
        with pytest.raises(TypeError):
            p.find_sensor("accel")
        with pytest.raises(TypeError):
            p.CommandRecord(rate=1.5)
        with pytest.raises(TypeError, match="no field 'handle'"):
            p.CommandRecord(handle=1)
        with pytest.raises(TypeError, match="no field 'name'"):
            p.SensorInfo(name="read only")
        with pytest.raises(TypeError):
            p.decode_response(0x10005, "not bytes")


class TestRecords:
    def test_enum_fields_take_any_32_bit_value(self):
        # Batches can carry sensor types the enum does not declare (55), and sentinels exist.
        record = p.CommandRecord(sensorType=-2147483647)
        assert COMMAND.unpack(p.encode_command(record))[2] == -2147483647
        assert p.Batch(sensorType=55).sensorType == 55

    def test_array_fields_are_views_of_the_record(self):
        batch = p.decode_batch(0x0101, ACCEL_BATCH)
        batch.samples[2]["z"] = 4.5
        batch.samples[2]["deltaTime"] = 7
        image = p.encode_batch(batch)
        assert struct.unpack_from("<If", image, 44 + 16 * 2 + 0)[0] == 7
        assert struct.unpack_from("<f", image, 44 + 16 * 2 + 12)[0] == 4.5
        # The view keeps the record alive.
        samples = p.decode_batch(0x0101, ACCEL_BATCH).samples
        assert samples.shape == (100,) and samples[1]["deltaTime"] == 20_000_000

    def test_assigning_an_array_zero_fills_the_rest(self):
        response = p.decode_response(0x10005, FIND_ACCEL)
        response.si.supportedRates = [1024, 2048]
        response.si.sensorName = b"Gyro"
        image = p.encode_response(response)
        assert struct.unpack_from("<32I", image, 80) == (1024, 2048) + (0,) * 30
        assert image[13:77] == b"Gyro" + bytes(60)
        with pytest.raises(ValueError):
            response.si.sensorName = bytes(65)
        with pytest.raises(ValueError):
            response.si.supportedRates = range(33)

    def test_nested_records_are_references(self):
        response = p.Response()
        response.si.sensorType = 6
        assert p.encode_response(response)[208] == 6
        batch = p.Batch()
        batch.samplesInfo.numSamples = 3
        assert p.encode_batch(batch)[21] == 3

    def test_copy_pickle_and_equality_go_by_the_image(self):
        response = p.decode_response(0x10005, FIND_ACCEL)
        for clone in (copy.copy(response), copy.deepcopy(response),
                      pickle.loads(pickle.dumps(response))):
            assert clone == response and clone is not response
        clone = copy.copy(response)
        clone.si.sensorName_len -= 1
        assert clone != response
        assert response.si.name == "Simulated Accelerometer"

    def test_repr_uses_the_protocol_field_names(self):
        text = repr(p.decode_batch(0x0101, ACCEL_BATCH))
        assert text.startswith("Batch(hub_id=0, app_id=0x2054415256000040, sensorType=1")
        assert "samples=<3 of 100 slots>" in text
        assert "sensorName_len=23, name='Simulated Accelerometer'" in repr(
            p.decode_response(0x10005, FIND_ACCEL))


class TestDecoding:
    def test_a_find_answer(self):
        response = p.decode_response(0x10005, FIND_ACCEL)
        assert (response.rc, response.sensorHandle) == (0, 1001)
        assert response.si.sensorType == p.SENS_TYPE_ACCEL_V01
        assert response.si.sensorName[:23] == b"Simulated Accelerometer"
        assert p.encode_response(response) == FIND_ACCEL

    def test_a_status_answer_keeps_64_bit_fields(self):
        # An interval this long is a rate of 0 to the nanoapp.
        image = response_image(rc=0, cur_rate=0, interval=2**63 + 5, latency=2**64 - 1,
                               enabled=1)
        response = p.decode_response(0x10009, image)
        assert (response.rc, response.cur_rate, response.enabled) == (0, 0, 1)
        assert (response.interval, response.latency) == (2**63 + 5, 2**64 - 1)

    def test_a_batch_and_its_sample_times(self):
        batch = p.decode_batch(0x0101, ACCEL_BATCH)
        assert (batch.app_id, batch.sensorType, batch.numAxis) == (APP_ID, 1, 3)
        assert batch.samples_len == batch.samplesInfo.numSamples == 3
        assert p.sample_times(batch) == [5_000_000_000, 5_020_000_000, 5_040_000_001]
        valid = batch.samples[: batch.samples_len]
        np.testing.assert_array_equal(valid["z"], np.float32([9.75, 9.8125, 3.0]))
        assert p.encode_batch(batch) == ACCEL_BATCH

    def test_an_occurrence_batch_has_no_samples(self):
        batch = p.decode_batch(0x0102, batch_image(sensor_type=2, num_axis=0, first_ts=77))
        assert (batch.samples_len, batch.firstSampleTs) == (0, 77)
        assert p.sample_times(batch) == []

    @pytest.mark.parametrize("data", [bytes, bytearray, memoryview,
                                      lambda b: np.frombuffer(bytes(b), dtype=np.uint8)])
    def test_any_contiguous_buffer(self, data):
        assert p.decode_batch(0x0101, data(ACCEL_BATCH)).samples_len == 3

    def test_decode_goes_by_the_message_type(self):
        assert isinstance(p.decode(0x10005, FIND_ACCEL), p.Response)
        assert isinstance(p.decode(0x0101, ACCEL_BATCH), p.Batch)
        assert p.kind_of(0x10405) == p.MessageKind.UNKNOWN
        with pytest.raises(orvelt.ProtocolError):
            p.decode(0x20000, FIND_ACCEL)


def mutated(image, offset, fmt, value):
    image = bytearray(image)
    struct.pack_into(fmt, image, offset, value)
    return image


# (what, message type, bytes, a field the message must name or None). Each image breaks one
# rule of a message that is otherwise as the nanoapp sends it.
BAD_RESPONSES = [
    ("empty", 0x10005, b"", None),
    ("one byte short", 0x10005, FIND_ACCEL[:-1], None),
    ("one byte long", 0x10005, FIND_ACCEL + b"\0", None),
    ("a batch type", 0x0101, FIND_ACCEL, None),
    ("an alias type", 0x10405, FIND_ACCEL, None),
    ("rc not a vrx_rc_e_v01 value", 0x10005, mutated(FIND_ACCEL, 0, "<i", 14), "rc"),
    ("rc a sentinel", 0x10005, mutated(FIND_ACCEL, 0, "<i", 2147483647), "rc"),
    ("name length over 64", 0x10005, mutated(FIND_ACCEL, 12, "<B", 65), "sensorName_len"),
    ("name byte past the length", 0x10005, mutated(FIND_ACCEL, 13 + 30, "<B", 0x41),
     "sensorName"),
    ("over 32 rates", 0x10005, mutated(FIND_ACCEL, 77, "<B", 33), "num_supportedRates"),
    ("a rate past the count", 0x10005, mutated(FIND_ACCEL, 80 + 4 * 5, "<I", 1024),
     "supportedRates"),
    ("numAxis 2", 0x10005, mutated(FIND_ACCEL, 212, "<i", 2), "numAxis"),
    ("reserved byte 252", 0x10005, mutated(FIND_ACCEL, 252, "<B", 1), "reserved"),
]
BAD_BATCHES = [
    ("empty", 0x0101, b"", None),
    ("one byte short", 0x0101, ACCEL_BATCH[:-1], None),
    ("one byte long", 0x0101, ACCEL_BATCH + b"\0", None),
    ("a response type", 0x10005, ACCEL_BATCH, None),
    ("type 0x100 (sensor type 0)", 0x0100, ACCEL_BATCH, None),
    ("type 0x0201", 0x0201, ACCEL_BATCH, None),
    ("sensorType not the type's", 0x0106, ACCEL_BATCH, "sensorType"),
    ("another app", 0x0101, mutated(ACCEL_BATCH, 8, "<Q", APP_ID + 1), "app_id"),
    ("numAxis 2", 0x0101, mutated(ACCEL_BATCH, 20, "<B", 2), "numAxis"),
    ("101 samples", 0x0101, mutated(mutated(ACCEL_BATCH, 40, "<I", 101), 21, "<B", 101),
     "samples_len"),
    ("numSamples differs", 0x0101, mutated(ACCEL_BATCH, 21, "<B", 2), "numSamples"),
    ("reserved byte 4", 0x0101, mutated(ACCEL_BATCH, 4, "<B", 1), "reserved"),
    ("reserved byte 25", 0x0101, mutated(ACCEL_BATCH, 25, "<B", 1), "reserved"),
    ("reserved byte 1647", 0x0101, mutated(ACCEL_BATCH, 1647, "<B", 0x80), "reserved"),
    ("first deltaTime not 0", 0x0101, mutated(ACCEL_BATCH, 44, "<I", 3), "deltaTime"),
    ("a slot past samples_len", 0x0101, mutated(ACCEL_BATCH, 44 + 16 * 99 + 8, "<f", 1.0),
     "samples"),
]


class TestMalformed:
    @pytest.mark.parametrize("what, message_type, data, field", BAD_RESPONSES,
                             ids=[case[0] for case in BAD_RESPONSES])
    def test_bad_responses(self, what, message_type, data, field):
        self.check(p.decode_response, message_type, data, field, len(FIND_ACCEL))

    @pytest.mark.parametrize("what, message_type, data, field", BAD_BATCHES,
                             ids=[case[0] for case in BAD_BATCHES])
    def test_bad_batches(self, what, message_type, data, field):
        self.check(p.decode_batch, message_type, data, field, len(ACCEL_BATCH))

    @staticmethod
    def check(decode, message_type, data, field, size):
        with pytest.raises(orvelt.ProtocolError) as caught:
            decode(message_type, data)
        error = caught.value
        assert isinstance(error, ValueError)
        assert str(error) and "\n" not in str(error)
        if field:
            assert field in str(error)
        assert error.message_type == message_type
        # The record holds the bytes when only a later check failed, so a tool can show them.
        encode = p.encode_response if decode is p.decode_response else p.encode_batch
        if len(data) == size and field:
            assert encode(error.record) == bytes(data)
        else:
            assert encode(error.record) == bytes(size)

    def test_the_same_bytes_give_the_same_message(self):
        messages = set()
        for _ in range(3):
            with pytest.raises(orvelt.ProtocolError) as caught:
                p.decode_batch(0x0101, ACCEL_BATCH[:100])
            messages.add(str(caught.value))
        assert len(messages) == 1


class TestNames:
    @pytest.mark.parametrize("function, value, name", [
        (p.command_name, 0x10005, "NAPP_CMD_SENS_FIND_V01"),
        (p.command_name, 0x1000B, "NAPP_CMD_SENS_TRIG_ON_DEMAND_V01"),
        (p.command_name, 0x1000C, None),
        (p.rc_name, 1, "VRX_RC_FAILED_V01"),
        (p.rc_name, 263, "VRX_RC_DIAG_EMEMORY_V01"),
        (p.rc_name, 14, None),
        (p.sensor_type_name, 13, "SENS_TYPE_PROX_V01"),
        (p.sensor_type_name, 55, None),
        (p.sensor_type_name, -2147483647, "VRX_SENSTYPE_E_MIN_ENUM_VAL_V01"),
        (p.num_axis_name, 3, "NUM_AXIS_THREE_V01"),
        (p.num_axis_name, 2, None),
        (p.sensor_type_short_name, 7, "gyro-uncal"),
        (p.sensor_type_short_name, 0, "invalid"),
        (p.sensor_type_short_name, 2147483647, None),
    ])
    def test_names(self, function, value, name):
        assert function(value) == name

    def test_every_declared_value_is_a_module_constant(self):
        assert p.NAPP_CMD_SENS_FIND_V01 == 0x10005
        assert p.VRX_RC_FAILED_V01 == 1
        assert p.SENS_TYPE_WRIST_TILT_V01 == 39
        assert p.NUM_AXIS_GNSS_DATA_V01 == 255
        assert p.NAPP_CMD_E_MAX_ENUM_VAL_V01 == 2147483647
        assert p.VRX_NUMAXIS_E_MIN_ENUM_VAL_V01 == -2147483647
        assert (p.COMMAND_SIZE, p.RESPONSE_SIZE, p.BATCH_SIZE) == (40, 256, 1648)
        assert p.ORVELT_APP_ID == APP_ID
        assert p.FORWARDED_SENSOR_TYPES == (1, 2, 3, 6, 7, 8, 9, 10, 13, 55)
        assert [(row.shortName, row.payload, row.numAxis) for row in p.FORWARDED_TYPES[:3]] == [
            ("accel", p.PayloadKind.THREE_AXIS, 3), ("any-motion", p.PayloadKind.OCCURRENCE, 0),
            ("no-motion", p.PayloadKind.OCCURRENCE, 0)]
        assert p.forwarded_type(13).payload == p.PayloadKind.BYTE
        assert p.forwarded_type(4) is None
        assert [p.batch_num_axis(t) for t in (1, 2, 10, 55, 4)] == [3, 0, 1, 3, None]

    @pytest.mark.parametrize("text, sensor_type", [
        ("accel", 1), ("GYRO-UNCAL", 7), ("gyro_uncal", 7), ("SENS_TYPE_BARO_V01", 10),
        ("sens_type_prox_v01", 13), ("55", 55), ("0x101", 0x101), ("4294967295", 2**32 - 1),
    ])
    def test_parse_sensor_type(self, text, sensor_type):
        assert p.parse_sensor_type(text) == sensor_type

    @pytest.mark.parametrize("text", ["", "accelerometer", "4294967296", "-1",
                                      "VRX_SENSTYPE_E_MAX_ENUM_VAL_V01", "0x"])
    def test_parse_sensor_type_refuses(self, text):
        with pytest.raises(ValueError, match="not a sensor type"):
            p.parse_sensor_type(text)


class TestConversions:
    # Expected values worked out by hand from 1 Hz = rate 1024 and interval = 1e9 / Hz.
    @pytest.mark.parametrize("function, argument, result", [
        (p.hz_to_rate, 50.0, 51200),
        (p.hz_to_rate, 0.5, 512),
        (p.hz_to_rate, -1.0, 0),
        (p.hz_to_rate, math.nan, 0),
        (p.hz_to_rate, math.inf, 2**32 - 1),
        (p.rate_to_hz, 1536, 1.5),
        (p.rate_to_interval_ns, 51200, 20_000_000),
        (p.rate_to_interval_ns, 3, 341_333_333_333),
        (p.rate_to_interval_ns, 0, 2**64 - 1),
        (p.interval_to_rate, 20_000_000, 51200),
        (p.interval_to_rate, 0, 2**32 - 1),
        (p.interval_to_rate, 2**64 - 1, 0),
        (p.hz_to_interval_ns, 200.0, 5_000_000),
        (p.hz_to_interval_ns, 0.0, 2**64 - 1),
        (p.interval_to_hz, 2_500_000, 400.0),
        (p.interval_to_hz, 0, math.inf),
    ])
    def test_conversions(self, function, argument, result):
        assert function(argument) == result

    @pytest.mark.parametrize("function, argument", [
        (p.rate_to_hz, 2**32), (p.rate_to_interval_ns, -1), (p.interval_to_rate, 2**64),
        (p.interval_to_hz, -1),
    ])
    def test_out_of_range(self, function, argument):
        with pytest.raises(ValueError):
            function(argument)
