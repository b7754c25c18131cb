"""A small S3 on the loopback interface that checks every request's signature, for the image-hosting tests.

One bucket, objects kept in memory; PUT, HEAD, GET and DELETE of objects, path-style. Each request's AWS
Signature Version 4 is computed again with botocore's own signer over the headers the request says it signed;
any difference is answered 403 SignatureDoesNotMatch. In front of the bucket a small read-only public site (as a
CDN or a bucket's public domain would be) serves the same objects unsigned. Prints
"ready <s3 port> <public port> <access key> <secret> <bucket>" and serves until its standard input closes."""
import datetime
import hashlib
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from unittest import mock

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

BUCKET = "shots"
ACCESS = "AKIA" + secrets.token_hex(8).upper()
SECRET = secrets.token_urlsafe(30)
REGION = "us-east-1"
objects = {}
lock = threading.Lock()
signing = threading.Lock()  # the time patch below is process-wide

AUTH = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, "
                  r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def expected_authorization(method, url, headers, body, signed, region):
    """What botocore writes for the request, signing exactly the headers the client signed."""
    kept = {name: value for name, value in headers.items()
            if name.lower() in signed and name.lower() not in ("host", "x-amz-date", "authorization")}
    request = AWSRequest(method=method, url=url, data=body, headers=kept)
    moment = datetime.datetime.strptime(headers.get("x-amz-date", ""), "%Y%m%dT%H%M%SZ")
    token = headers.get("x-amz-security-token")
    with signing, mock.patch("botocore.auth.get_current_datetime", return_value=moment):
        S3SigV4Auth(Credentials(ACCESS, SECRET, token), "s3", region).add_auth(request)
    return request.headers["Authorization"]


def error(handler, status, code, with_body=True):
    body = f"<?xml version=\"1.0\"?><Error><Code>{code}</Code><Message>{code}</Message></Error>".encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "application/xml")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if with_body:
        handler.wfile.write(body)


class Bucket(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = {name.lower(): value for name, value in self.headers.items()}
        match = AUTH.match(headers.get("authorization", ""))
        if not match:
            return error(self, 403, "AccessDenied", self.command != "HEAD")
        access, _, region, signed, _ = match.groups()
        if access != ACCESS:
            return error(self, 403, "InvalidAccessKeyId", self.command != "HEAD")
        if headers.get("x-amz-content-sha256") not in (hashlib.sha256(body).hexdigest(), "UNSIGNED-PAYLOAD"):
            return error(self, 400, "XAmzContentSHA256Mismatch", self.command != "HEAD")
        url = f"http://{headers.get('host', '')}{self.path}"
        try:
            wanted = expected_authorization(self.command, url, headers, body, signed.split(";"), region)
        except Exception:
            wanted = None
        if wanted != headers["authorization"]:
            return error(self, 403, "SignatureDoesNotMatch", self.command != "HEAD")
        path = self.path.split("?", 1)[0]
        bucket, _, key = path.lstrip("/").partition("/")
        if bucket != BUCKET:
            return error(self, 404, "NoSuchBucket", self.command != "HEAD")
        with lock:
            if self.command == "PUT":
                objects[key] = body
                status, data = 200, b""
            elif self.command == "DELETE":
                objects.pop(key, None)
                status, data = 204, b""
            elif key in objects:
                status, data = 200, objects[key]
            else:
                return error(self, 404, "NoSuchKey", self.command != "HEAD")
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "GET":
            self.wfile.write(data)

    do_PUT = do_GET = do_HEAD = do_DELETE = handle_one

    def log_message(self, *args):
        pass


class PublicSite(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, with_body):
        with lock:
            data = objects.get(self.path.lstrip("/"))
        if data is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        ranged = self.headers.get("Range") == "bytes=0-0"
        body = data[:1] if ranged else data
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def log_message(self, *args):
        pass


s3 = ThreadingHTTPServer(("127.0.0.1", 0), Bucket)
public = ThreadingHTTPServer(("127.0.0.1", 0), PublicSite)
for server in (s3, public):
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", s3.server_address[1], public.server_address[1], ACCESS, SECRET, BUCKET, flush=True)
sys.stdin.read()
s3.shutdown()
public.shutdown()
