#!/usr/bin/env python3
"""Small devices for the scanner's lab; each runs inside its own network namespace.

  responder.py tcp PORT...               accept (and close) connections on the ports
  responder.py nbstat NAME GROUP MAC     answer NetBIOS node-status requests on UDP 137
  responder.py mdns NAME                 answer unicast PTR queries on UDP 5353 with NAME
  responder.py dns ADDR=NAME...          a DNS server on UDP 53 with PTR records for the addresses
  responder.py arp-late IFACE ADDR MAC MS [IGNORE]
                                         answer ARP requests for ADDR on IFACE with MAC, each MS
                                         milliseconds late (the kernel's own ARP is off there);
                                         the first IGNORE requests for ADDR get no answer, and
                                         SIGUSR1 makes the next IGNORE ones go unanswered again
"""
import signal
import socket
import struct
import sys
import threading
import time


def tcp(ports):
    def serve(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(64)
        while True:
            conn, _ = s.accept()
            conn.close()
    threads = [threading.Thread(target=serve, args=(int(p),), daemon=True) for p in ports]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def udp(port, answer):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    while True:
        data, peer = s.recvfrom(1500)
        reply = answer(data)
        if reply:
            s.sendto(reply, peer)


def skip_name(msg, at):
    while msg[at] != 0:
        if msg[at] & 0xC0 == 0xC0:
            return at + 2
        at += 1 + msg[at]
    return at + 1


def labels(name):
    out = b""
    for part in name.split("."):
        out += bytes([len(part)]) + part.encode()
    return out + b"\0"


def nbstat(name, group, mac):
    def answer(q):
        if len(q) < 50:
            return None
        tid = q[:2]
        entries = [(name, 0x00, 0x04), (name, 0x20, 0x04), (group, 0x00, 0x84), (group, 0x1E, 0x84)]
        data = bytes([len(entries)])
        for n, suffix, flags in entries:
            data += n.encode().ljust(15, b" ") + bytes([suffix, flags, 0])
        data += bytes.fromhex(mac.replace(":", "")) + b"\0" * 40
        head = tid + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0)
        return head + q[12:46] + struct.pack(">HHIH", 0x21, 1, 0, len(data)) + data
    udp(137, answer)


def ptr_answer(q, name, response_flags=0x8400):
    if len(q) < 12:
        return None
    end = skip_name(q, 12)
    question = q[12:end + 4]
    head = q[:2] + struct.pack(">HHHHH", response_flags, 1, 1, 0, 0)
    rdata = labels(name)
    return head + question + b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 120, len(rdata)) + rdata


def mdns(name):
    udp(5353, lambda q: ptr_answer(q, name))


def dns(pairs):
    names = {}
    for pair in pairs:
        addr, name = pair.split("=", 1)
        names[".".join(reversed(addr.split("."))) + ".in-addr.arpa"] = name

    def answer(q):
        if len(q) < 12:
            return None
        at, parts = 12, []
        while q[at] != 0:
            parts.append(q[at + 1:at + 1 + q[at]].decode(errors="replace"))
            at += 1 + q[at]
        asked = ".".join(parts).lower()
        if asked in names:
            return ptr_answer(q, names[asked], 0x8580)
        # NXDOMAIN with the question echoed
        return q[:2] + struct.pack(">HHHHH", 0x8583, 1, 0, 0, 0) + q[12:at + 5]
    udp(53, answer)


ETH_P_ARP = 0x0806


def arp_late(iface, addr, mac, ms, ignore="0"):
    own_ip, own_mac, delay = socket.inet_aton(addr), bytes.fromhex(mac.replace(":", "")), int(ms) / 1000
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    s.bind((iface, ETH_P_ARP))
    deaf = {"left": int(ignore)}

    def rearm(*_):
        deaf["left"] = int(ignore)
        print(f"arp-late armed {addr}", flush=True)

    signal.signal(signal.SIGUSR1, rearm)
    print(f"arp-late ready {addr}", flush=True)
    lock = threading.Lock()

    def reply(asker_mac, asker_ip):
        time.sleep(delay)
        arp = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 2) + own_mac + own_ip + asker_mac + asker_ip
        with lock:
            s.send(asker_mac + own_mac + struct.pack(">H", ETH_P_ARP) + arp)

    while True:
        frame = s.recv(1500)
        if len(frame) < 42:
            continue
        oper, sha, spa, tpa = struct.unpack(">H", frame[20:22])[0], frame[22:28], frame[28:32], frame[38:42]
        if oper == 1 and tpa == own_ip:
            if deaf["left"] > 0:
                deaf["left"] -= 1
                continue
            threading.Thread(target=reply, args=(sha, spa), daemon=True).start()


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"tcp": lambda: tcp(args), "nbstat": lambda: nbstat(*args), "mdns": lambda: mdns(*args),
     "dns": lambda: dns(args), "arp-late": lambda: arp_late(*args)}[mode]()
