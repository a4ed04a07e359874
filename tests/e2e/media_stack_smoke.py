#!/usr/bin/env python3
"""The local media stack answers as the console expects: TLS with the local authority only, the server's
WebSocket behind the front refusing a missing or forged token and accepting a signed one, everything
bound to 127.0.0.1 inside a namespace with no route out."""
import base64
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
# Programs under test, passed by ctest: media-token, dev-platform; and the meetings file of the latter.
if len(sys.argv) < 4:
    sys.exit("usage: media_stack_smoke.py MEDIA_TOKEN DEV_PLATFORM MEETINGS_FILE [unittest options]")
MEDIA_TOKEN, DEV_PLATFORM, MEETINGS = sys.argv[1:4]
del sys.argv[1:4]


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign(key: str, secret: str, identity: str, room: str, video=None) -> str:
    now = int(time.time())
    header = {"alg": "HS256", "typ": "JWT"}
    claims = {"iss": key, "sub": identity, "nbf": now - 5, "exp": now + 300,
              "video": video or {"room": room, "roomJoin": True, "canPublish": True, "canSubscribe": True}}
    signing = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
    mac = hmac.new(secret.encode(), signing.encode(), hashlib.sha256).digest()
    return signing + "." + b64url(mac)


def server_keys(path: str) -> dict:
    """The "keys:" block of the server's configuration (flat "name: secret" lines)."""
    keys, inside = {}, False
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        if re.match(r"^keys:\s*$", line):
            inside = True
            continue
        if inside:
            m = re.match(r"^\s+([^:#\s]+):\s*(\S+)\s*$", line)
            if not m:
                break
            keys[m.group(1)] = m.group(2)
    return keys


class MediaStack(unittest.TestCase):
    url = os.environ.get("QV_MEDIA_URL", "")
    ca = os.environ.get("QV_MEDIA_CA", "")

    def setUp(self):
        m = re.match(r"^wss://([0-9.]+):(\d+)$", self.url)
        self.assertIsNotNone(m, self.url)
        self.host, self.port = m.group(1), int(m.group(2))

    def connect(self, context):
        raw = socket.create_connection((self.host, self.port), timeout=10)
        return context.wrap_socket(raw, server_hostname=self.host)

    def request(self, lines, body=b"", keep=None):
        ctx = ssl.create_default_context(cafile=self.ca)
        s = self.connect(ctx)
        try:
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            head, _, rest = data.partition(b"\r\n\r\n")
            m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)
            while m and len(rest) < int(m.group(1)):
                chunk = s.recv(4096)
                if not chunk:
                    break
                rest += chunk
        finally:
            if keep is None:
                s.close()
            else:
                keep.append(s)
        return int(head.decode("latin-1").split(" ", 2)[1]), rest

    def upgrade(self, token=None, keep=None):
        target = "/rtc" + (f"?access_token={token}" if token is not None else "")
        return self.request([f"GET {target} HTTP/1.1", "Host: localhost", "Connection: Upgrade",
                             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                             "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode()], keep=keep)[0]

    def participants(self, key, secret, room):
        token = sign(key, secret, "smoke-admin", room, video={"room": room, "roomAdmin": True})
        body = json.dumps({"room": room}).encode()
        status, answer = self.request(["POST /twirp/livekit.RoomService/ListParticipants HTTP/1.1",
                                       "Host: localhost", "Connection: close", "Content-Type: application/json",
                                       f"Authorization: Bearer {token}", f"Content-Length: {len(body)}"], body)
        self.assertEqual(status, 200, answer)
        return json.loads(answer).get("participants", [])

    def test_front_speaks_tls_with_the_local_authority_only(self):
        status, body = self.request(["GET / HTTP/1.1", "Host: localhost", "Connection: close"])
        self.assertEqual(status, 200)
        self.assertEqual(body, b"OK")
        # Without the local authority (the system's roots only) the certificate is refused.
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.connect(ssl.create_default_context(cafile=None, capath="/nonexistent"))

    def test_rtc_socket_needs_a_token_signed_with_the_configured_secret(self):
        keys = server_keys(os.environ["QV_MEDIA_CONFIG"])
        self.assertEqual(len(keys), 1, keys)
        key, secret = next(iter(keys.items()))
        self.assertGreaterEqual(len(secret), 32)
        cases = [
            ("no token", None, 401),
            ("forged secret", sign(key, secret + "x", "listener-smoke", "smoke"), 401),
            ("unknown key", sign(key + "x", secret, "listener-smoke", "smoke"), 401),
            ("signed", sign(key, secret, "listener-smoke", "smoke"), 101),
        ]
        for name, token, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.upgrade(token), expected)

    def test_tokens_of_the_media_token_tool_carry_identity_metadata_and_attributes(self):
        keys = server_keys(os.environ["QV_MEDIA_CONFIG"])
        key, secret = next(iter(keys.items()))
        room = f"smoke-{os.getpid()}"
        with tempfile.TemporaryDirectory() as tmp:
            credentials = os.path.join(tmp, "credentials.json")
            with open(credentials, "w", encoding="utf-8") as f:
                json.dump({"media": {"apiKey": key, "apiSecret": secret}}, f)
            minted = subprocess.run([MEDIA_TOKEN, "--credentials", credentials, "--room", room,
                                     "--identity", "booth-it-smoke", "--metadata", '{"language": "it"}',
                                     "--attribute", "zrv.language=it", "--valid-for", "60"],
                                    check=True, capture_output=True, text=True).stdout.strip()
        held = []
        try:
            self.assertEqual(self.upgrade(minted, keep=held), 101)
            found = []
            for _ in range(100):  # the join is registered just after the upgrade
                found = [p for p in self.participants(key, secret, room) if p.get("identity") == "booth-it-smoke"]
                if found:
                    break
                time.sleep(0.05)
            self.assertEqual(len(found), 1)
            self.assertEqual(found[0].get("metadata"), '{"language": "it"}')
            self.assertEqual(found[0].get("attributes"), {"zrv.language": "it"})
        finally:
            for s in held:
                s.close()

    def test_dev_platform_answers_token_with_a_token_the_server_accepts(self):
        keys = server_keys(os.environ["QV_MEDIA_CONFIG"])
        key, secret = next(iter(keys.items()))
        platform = subprocess.Popen([DEV_PLATFORM, "--meetings", MEETINGS, "--port", "0"],
                                    stdout=subprocess.PIPE, text=True)
        held = []
        try:
            ready = platform.stdout.readline().split()
            self.assertEqual(ready[:1], ["listening"])
            body = json.dumps({"role": "stage", "clientId": "SMOKE-1", "meetingCode": "DEMO"}).encode()
            with socket.create_connection(("127.0.0.1", int(ready[1])), timeout=10) as s:
                s.sendall(b"POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
            head, _, payload = answer.partition(b"\r\n\r\n")
            self.assertIn(b" 200 ", head.split(b"\r\n")[0])
            access = json.loads(payload)
            self.assertEqual(access["url"], self.url)
            self.assertEqual(self.upgrade(access["token"], keep=held), 101)
            found = []
            for _ in range(100):  # the join is registered just after the upgrade
                found = [p["identity"] for p in self.participants(key, secret, "DEMO")]
                if found:
                    break
                time.sleep(0.05)
            self.assertEqual(found, ["stage-SMOKE-1"])
        finally:
            for s in held:
                s.close()
            platform.terminate()
            platform.wait()
            platform.stdout.close()

    def test_everything_listens_on_loopback_inside_a_closed_namespace(self):
        sockets = subprocess.run(["ss", "-H", "-lntup"], check=True, capture_output=True, text=True).stdout
        udp, ours = [], [r for r in sockets.splitlines() if '(("livekit-server"' in r or '(("nginx"' in r]
        self.assertTrue(any("nginx" in r for r in ours) and any("livekit-server" in r for r in ours), sockets)
        for row in ours:
            fields = row.split()
            local = fields[4]
            self.assertTrue(local.startswith("127.0.0.1:"), row)
            if fields[0] == "udp":
                udp.append(int(local.rsplit(":", 1)[1]))
        # The stack's fixed media ports; the failure tests' private servers (standard link, external link,
        # frozen server, reconnect cycles, the same at full scale) may run beside it, each on four ports of
        # its own.
        self.assertTrue({7882, 7883, 7884, 7885} <= set(udp), udp)
        allowed = {first + k for first in (7882, 7892, 7902, 7912, 7922, 7942) for k in range(4)}
        self.assertTrue(set(udp) <= allowed, udp)
        # No route leaves the namespace: an outside address is unreachable without sending anything.
        probe = subprocess.run(["ip", "route", "get", "192.0.2.1"], capture_output=True, text=True)
        self.assertNotEqual(probe.returncode, 0, probe.stdout)
        self.assertEqual(subprocess.run(["ip", "route", "show", "default"], check=True,
                                        capture_output=True, text=True).stdout.strip(), "")


if __name__ == "__main__":
    if not os.environ.get("QV_MEDIA_STACK"):
        print("media stack not running: scripts/test starts it (scripts/lib/media-stack.sh)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
