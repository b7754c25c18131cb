"""Signs requests with botocore's S3 signer, for a differential test of our own.

Reads one JSON object per line (method, url as sent, headers, body in base64, access key, secret, session token,
region, time as seconds since 1970) and writes the Authorization header botocore computes for each, one per line."""
import base64
import datetime
import json
import sys
from unittest import mock

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

for line in sys.stdin:
    case = json.loads(line)
    request = AWSRequest(method=case["method"], url=case["url"], data=base64.b64decode(case["body"]),
                         headers=case["headers"])
    credentials = Credentials(case["access"], case["secret"], case["token"] or None)
    moment = datetime.datetime.fromtimestamp(case["time"], datetime.timezone.utc).replace(tzinfo=None)
    with mock.patch("botocore.auth.get_current_datetime", return_value=moment):
        S3SigV4Auth(credentials, "s3", case["region"]).add_auth(request)
    print(request.headers["Authorization"], flush=True)
