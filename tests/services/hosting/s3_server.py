"""A local S3 that checks signatures, for the image-hosting end-to-end test.

Starts moto's server on a free loopback port with request authentication on, makes an IAM user with an access key
and a bucket, and in front of the bucket a small read-only public site (as a CDN or a bucket's public domain would
be). Prints "<s3 port> <public port> <access key> <secret> <bucket>" and serves until its standard input closes."""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "4"  # the set-up calls below; every later request is checked
os.environ.setdefault("AWS_DEFAULT_REGION", "us-east-1")

import boto3
from moto.server import ThreadedMotoServer

BUCKET = "shots"
server = ThreadedMotoServer(ip_address="127.0.0.1", port=0)
server.start()
_, port = server.get_host_and_port()
endpoint = f"http://127.0.0.1:{port}"
anonymous = dict(endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id="x", aws_secret_access_key="x")

iam = boto3.client("iam", **anonymous)
iam.create_user(UserName="sorvanta")
key = iam.create_access_key(UserName="sorvanta")["AccessKey"]
iam.put_user_policy(UserName="sorvanta", PolicyName="all", PolicyDocument=json.dumps(
    {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
boto3.client("s3", **anonymous).create_bucket(Bucket=BUCKET)

reader = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                      aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])


class PublicSite(BaseHTTPRequestHandler):
    def answer(self, with_body):
        name = self.path.lstrip("/")
        try:
            data = reader.get_object(Bucket=BUCKET, Key=name)["Body"].read()
        except Exception:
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


public = ThreadingHTTPServer(("127.0.0.1", 0), PublicSite)
threading.Thread(target=public.serve_forever, daemon=True).start()

print("ready", port, public.server_address[1], key["AccessKeyId"], key["SecretAccessKey"], BUCKET, flush=True)
sys.stdin.read()
public.shutdown()
server.stop()
