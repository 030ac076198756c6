#!/usr/bin/python3
# Copyright 2026 The ORVELT Authors.
#
# A client of the context hub daemon's host socket written from the wire facts alone: it
# encodes and decodes the FlatBuffers by hand (no generated code, no code of this repository)
# and talks to ORVELT as any host tool would: list the nanoapps, ask GET_TESTAPP_INFO, find
# and configure the accelerometer, receive its batches, release it.
#
# Field ids follow the order of each table's fields; the union ChreMessage numbers its members
# from 1 in their order (NanoappMessage 1, HubInfoRequest 2, HubInfoResponse 3,
# NanoappListRequest 4, NanoappListResponse 5).
#
# Usage: independent_client.py SOCKET_PATH [BATCHES]; exits 0 when every step went as the
# protocol says, 1 with a message otherwise.
import socket
import struct
import sys

ORVELT_APP_ID = 0x2054415256000040
NANOAPP_MESSAGE, HUB_INFO_REQUEST, HUB_INFO_RESPONSE = 1, 2, 3
NANOAPP_LIST_REQUEST, NANOAPP_LIST_RESPONSE = 4, 5
GET_TESTAPP_INFO, SENS_FIND, SENS_REQUEST, SENS_RELEASE = 0x10002, 0x10005, 0x10006, 0x1000A
ACCEL_BATCH = 0x0101
HOST_ENDPOINT_UNSPECIFIED = 0xFFFE


class Fail(Exception):
    pass


# --- Encoding: objects laid out front to back, every offset pointing forward -----------------

class Writer:
    def __init__(self):
        self.buf = bytearray(4)  # the root offset, patched at the end

    def align(self, n):
        while len(self.buf) % n:
            self.buf.append(0)

    def table(self, scalars, children):
        """scalars: [(field id, struct format, value)], children: [(field id, writer fn)].
        Writes the vtable, then the table (8-byte aligned), then each child; returns the
        table's position."""
        # Inline layout: the vtable offset, then fields, widest first, each at its alignment.
        fields = [(fid, fmt, val) for fid, fmt, val in scalars]
        fields += [(fid, "<I", None) for fid, _ in children]
        fields.sort(key=lambda f: -struct.calcsize(f[1]))
        offsets, size = {}, 4
        for fid, fmt, _ in fields:
            width = struct.calcsize(fmt)
            size = (size + width - 1) // width * width
            offsets[fid] = size
            size += width
        size = (size + 3) // 4 * 4
        count = max(offsets) + 1 if offsets else 0
        self.align(2)
        vtable = len(self.buf)
        self.buf += struct.pack("<HH", 4 + 2 * count, size)
        for fid in range(count):
            self.buf += struct.pack("<H", offsets.get(fid, 0))
        self.align(8)
        start = len(self.buf)
        self.buf += bytes(size)
        struct.pack_into("<i", self.buf, start, start - vtable)
        for fid, fmt, val in fields:
            if val is not None:
                struct.pack_into(fmt, self.buf, start + offsets[fid], val)
        for fid, write in children:
            at = start + offsets[fid]
            struct.pack_into("<I", self.buf, at, write(self) - at)
        return start

    def byte_vector(self, data):
        self.align(4)
        start = len(self.buf)
        self.buf += struct.pack("<I", len(data)) + bytes(data)
        return start

    def finish(self, root):
        struct.pack_into("<I", self.buf, 0, root)
        self.align(8)
        return bytes(self.buf)


def container(union_type, write_message):
    w = Writer()
    # MessageContainer: message_type (id 0), message (id 1), host_addr struct (id 2).
    root = w.table([(0, "<B", union_type), (2, "<H", 0)], [(1, write_message)])
    return w.finish(root)


def empty_table(w):
    return w.table([], [])


def nanoapp_message(message_type, payload, app_id=ORVELT_APP_ID,
                    endpoint=HOST_ENDPOINT_UNSPECIFIED):
    # NanoappMessage: app_id 0, message_type 1, host_endpoint 2, message 3.
    return container(NANOAPP_MESSAGE, lambda w: w.table(
        [(0, "<Q", app_id), (1, "<I", message_type), (2, "<H", endpoint)],
        [(3, lambda w2: w2.byte_vector(payload))]))


def command(latency=0, rate=0, sensor_type=0, handle=0, mode=0):
    # The 40-byte command record: latency u64 at 0, rate at 8, sensorType at 12, sensorHandle
    # at 20, mode at 32; the rest zero.
    record = bytearray(40)
    struct.pack_into("<QII", record, 0, latency, rate, sensor_type)
    struct.pack_into("<I", record, 20, handle)
    struct.pack_into("<I", record, 32, mode)
    return bytes(record)


# --- Decoding -------------------------------------------------------------------------------

class Table:
    def __init__(self, buf, pos):
        self.buf, self.pos = buf, pos
        self.vtable = pos - struct.unpack_from("<i", buf, pos)[0]
        self.vsize = struct.unpack_from("<H", buf, self.vtable)[0]

    def field(self, fid):
        entry = 4 + 2 * fid
        if entry >= self.vsize:
            return None
        off = struct.unpack_from("<H", self.buf, self.vtable + entry)[0]
        return self.pos + off if off else None

    def scalar(self, fid, fmt, default=0):
        at = self.field(fid)
        return default if at is None else struct.unpack_from(fmt, self.buf, at)[0]

    def ref(self, fid):
        at = self.field(fid)
        return None if at is None else at + struct.unpack_from("<I", self.buf, at)[0]

    def bytes(self, fid):
        at = self.ref(fid)
        if at is None:
            return b""
        n = struct.unpack_from("<I", self.buf, at)[0]
        return bytes(self.buf[at + 4:at + 4 + n])

    def tables(self, fid):
        at = self.ref(fid)
        if at is None:
            return []
        n = struct.unpack_from("<I", self.buf, at)[0]
        items = []
        for i in range(n):
            slot = at + 4 + 4 * i
            items.append(Table(self.buf, slot + struct.unpack_from("<I", self.buf, slot)[0]))
        return items


def parse(packet):
    root = Table(packet, struct.unpack_from("<I", packet, 0)[0])
    union_type = root.scalar(0, "<B")
    message = root.ref(1)
    return union_type, (Table(packet, message) if message is not None else None)


# --- The session ----------------------------------------------------------------------------

def receive(sock, want, what, seen):
    """Packets until one that want(union_type, table) accepts; others are counted in seen."""
    while True:
        try:
            packet = sock.recv(1 << 20)
        except socket.timeout:
            raise Fail("no %s within the timeout" % what)
        if not packet:
            raise Fail("the daemon closed the connection while waiting for %s" % what)
        union_type, table = parse(packet)
        if table is not None and want(union_type, table):
            return table
        seen[union_type] = seen.get(union_type, 0) + 1


def orvelt_message(message_type, size):
    def want(union_type, t):
        return (union_type == NANOAPP_MESSAGE and t.scalar(0, "<Q") == ORVELT_APP_ID and
                t.scalar(1, "<I") == message_type and len(t.bytes(3)) == size)
    return want


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    sock.settimeout(5)
    sock.connect(path)
    return sock


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: independent_client.py SOCKET [BATCHES]")
        return 2
    return run_session(connect(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) == 3 else 3)


def run_session(sock, batches_wanted, say=print):
    """The whole host's part, on a connected socket; raises Fail when the hub strays."""
    seen = {}

    sock.send(container(HUB_INFO_REQUEST, empty_table))
    hub = receive(sock, lambda u, t: u == HUB_INFO_RESPONSE, "HubInfoResponse", seen)
    name = hub.bytes(0).split(b"\0")[0].decode()
    max_msg_len, version = hub.scalar(9, "<I"), hub.scalar(11, "<I")
    say("hub %r, max_msg_len %d, chre_platform_version 0x%08x" % (name, max_msg_len, version))
    if version >> 16 != 0x0102:
        raise Fail("chre_platform_version 0x%08x is not CHRE 1.2" % version)

    sock.send(container(NANOAPP_LIST_REQUEST, empty_table))
    listing = receive(sock, lambda u, t: u == NANOAPP_LIST_RESPONSE, "NanoappListResponse", seen)
    apps = [(e.scalar(0, "<Q"), e.scalar(1, "<I"), e.scalar(2, "<?", True), e.scalar(3, "<?"))
            for e in listing.tables(0)]
    for app_id, app_version, enabled, system in apps:
        say("nanoapp 0x%016x version %d%s%s" % (app_id, app_version,
                                                  "" if enabled else " disabled",
                                                  " system" if system else ""))
    if not any(a[0] == ORVELT_APP_ID and a[2] and not a[3] for a in apps):
        raise Fail("ORVELT is not listed as an enabled, non-system nanoapp")

    sock.send(nanoapp_message(GET_TESTAPP_INFO, command()))
    info = receive(sock, orvelt_message(GET_TESTAPP_INFO, 256), "the GET_TESTAPP_INFO answer", seen)
    rc, napp_version = struct.unpack_from("<iI", info.bytes(3), 0)
    say("GET_TESTAPP_INFO: 256 bytes, rc %d, napp_version %d" % (rc, napp_version))
    if (rc, napp_version) != (0, 1):
        raise Fail("GET_TESTAPP_INFO answered rc %d, napp_version %d" % (rc, napp_version))

    sock.send(nanoapp_message(SENS_FIND, command(sensor_type=1)))
    found = receive(sock, orvelt_message(SENS_FIND, 256), "the SENS_FIND answer", seen).bytes(3)
    handle = struct.unpack_from("<I", found, 8)[0]
    si_type = struct.unpack_from("<i", found, 12 + 196)[0]
    if handle == 0 or si_type != 1:
        raise Fail("no accelerometer: handle %d, type %d" % (handle, si_type))

    # 50 Hz (rate 51200 in 1/1024 Hz), 200 ms latency, continuous mode (3).
    sock.send(nanoapp_message(SENS_REQUEST, command(latency=200000000, rate=51200, handle=handle,
                                                   mode=3)))
    configured = receive(sock, orvelt_message(SENS_REQUEST, 256), "the SENS_REQUEST answer", seen)
    if struct.unpack_from("<i", configured.bytes(3), 0)[0] != 0:
        raise Fail("SENS_REQUEST refused")

    for n in range(batches_wanted):
        batch = receive(sock, orvelt_message(ACCEL_BATCH, 1648), "an accelerometer batch",
                        seen).bytes(3)
        app_id, sensor_type, num_axis = struct.unpack_from("<QiB", batch, 8)
        first_ts, samples_len = struct.unpack_from("<QI", batch, 32)
        if app_id != ORVELT_APP_ID or sensor_type != 1 or num_axis != 3 or \
                not 1 <= samples_len <= 100 or batch[21] != samples_len:
            raise Fail("batch %d: app id 0x%x, type %d, axes %d, %d samples" %
                       (n, app_id, sensor_type, num_axis, samples_len))
        say("batch 0x0101: 1648 bytes, %d samples, first %.6f s" % (samples_len, first_ts / 1e9))

    sock.send(nanoapp_message(SENS_RELEASE, command(handle=handle)))
    receive(sock, orvelt_message(SENS_RELEASE, 256), "the SENS_RELEASE answer", seen)
    say("ok: %d batches; other packets seen: %s" % (batches_wanted, seen or "none"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Fail, OSError, struct.error) as e:
        print("independent_client: %s" % e, file=sys.stderr)
        sys.exit(1)
