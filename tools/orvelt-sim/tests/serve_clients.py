#!/usr/bin/python3
# Copyright 2026 The ORVELT Authors.
#
# Several clients of orvelt-sim serve at once, written from the wire facts alone (the
# hand-encoded FlatBuffers of independent_client.py): four clients served, a fifth accepted and
# closed; one client's bad packets, a message for another app id and one from the broadcast
# endpoint dropped while it stays served; one client's whole session with ORVELT, whose answers
# and batches every other client sees too; a client that leaves with its packets unread, and a
# newcomer in its place.
#
# Usage: serve_clients.py SOCKET_PATH; exits 0 when everything went as the wire facts say.
import socket
import struct
import sys
import time

import independent_client as wire


def expect(condition, what):
    if not condition:
        raise wire.Fail(what)


def hub_info(sock, seen):
    sock.send(wire.container(wire.HUB_INFO_REQUEST, wire.empty_table))
    table = wire.receive(sock, lambda u, t: u == wire.HUB_INFO_RESPONSE, "HubInfoResponse", seen)
    return table.bytes(0).split(b"\0")[0].decode()


def drain(sock):
    """Every packet already waiting, as (union type, table): all that comes until 0.5 s of quiet.
    Only for checking that something did not come."""
    packets = []
    sock.settimeout(0.5)
    try:
        while True:
            packet = sock.recv(1 << 20)
            if not packet:
                break
            packets.append(wire.parse(packet))
    except socket.timeout:
        pass
    sock.settimeout(5)
    return packets


def nanoapp_types_until(sock, done, seconds=10):
    """The message types of the NanoappMessages that come, until done(types) holds, the
    connection closes or the deadline passes; the caller checks what it got."""
    types = []
    deadline = time.monotonic() + seconds
    while not done(types):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            packet = sock.recv(1 << 20)
        except socket.timeout:
            break
        if not packet:
            break
        union_type, table = wire.parse(packet)
        if union_type == wire.NANOAPP_MESSAGE:
            types.append(table.scalar(1, "<I"))
    sock.settimeout(5)
    return types


def main():
    path = sys.argv[1]
    seen = {}
    clients = [wire.connect(path) for _ in range(4)]
    for sock in clients:
        expect(hub_info(sock, seen) == "ORVELT simulated context hub", "hub info")

    fifth = wire.connect(path)  # the kernel takes it; the server closes it at once
    try:
        expect(fifth.recv(1 << 20) == b"", "a fifth client was served")
    except ConnectionResetError:
        pass
    fifth.close()
    print("four clients served, a fifth accepted and closed")

    bad, runner, watcher, leaver = clients
    valid = wire.nanoapp_message(wire.GET_TESTAPP_INFO, wire.command())
    for packet in (b"\x00", b"not a flatbuffer at all", valid[:len(valid) // 2],
                   wire.container(42, wire.empty_table),  # a union member the hub does not know
                   wire.nanoapp_message(wire.GET_TESTAPP_INFO, wire.command(), app_id=0x1234),
                   wire.nanoapp_message(wire.GET_TESTAPP_INFO, wire.command(), endpoint=0xFFFF)):
        bad.send(packet)
    expect(hub_info(bad, seen), "the client with bad packets is no longer served")
    expect(not [p for p in drain(bad) if p[0] == wire.NANOAPP_MESSAGE],
           "a dropped message was answered")
    print("bad packets dropped, their client still served")

    wire.run_session(runner, 3, say=lambda line: None)
    def saw_the_session(types):
        return wire.GET_TESTAPP_INFO in types and types.count(wire.ACCEL_BATCH) >= 3

    for name, sock in (("watcher", watcher), ("bad", bad)):
        types = nanoapp_types_until(sock, saw_the_session)
        expect(wire.GET_TESTAPP_INFO in types, name + " missed the GET_TESTAPP_INFO answer")
        expect(types.count(wire.ACCEL_BATCH) >= 3, name + " saw %d batches" %
               types.count(wire.ACCEL_BATCH))
    print("one client's session: every other client saw its answers and batches")

    leaver.close()  # with all of that unread
    newcomer = wire.connect(path)
    expect(hub_info(newcomer, seen), "no room after a client left")
    expect(hub_info(runner, seen), "a client left and another stopped being served")
    print("a client left unread packets behind; a newcomer took its place")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (wire.Fail, OSError, struct.error) as e:
        print("serve_clients: %s" % e, file=sys.stderr)
        sys.exit(1)
