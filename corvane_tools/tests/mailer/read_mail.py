"""Reads one delivered message file and prints what the mailer's tests check, as JSON."""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=email.policy.default)
payload = message.get_payload(decode=True) or b""
print(json.dumps({
    "subject": str(message.get("Subject", "")),
    "from": str(message.get("From", "")),
    "to": str(message.get("To", "")),
    "content_type": next((" ".join(v.split()) for n, v in message.raw_items() if n.lower() == "content-type"), ""),
    "transfer_encoding": str(message.get("Content-Transfer-Encoding", "")),
    "body": payload.decode("utf-8", "replace").replace("\r\n", "\n"),
    "header_names": [name for name, _ in message.raw_items()],
    "subject_headers": [value for name, value in message.raw_items() if name.lower() == "subject"],
    "received": " ".join(str(message.get("Received", "")).split()),
}))
