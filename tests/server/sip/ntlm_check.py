#!/usr/bin/python3
"""Checks NTLM-signed SIP messages with impacket's NTLM primitives.

usage: ntlm_check.py PASSWORD USER DOMAIN SERVER_CHALLENGE_HEX MESSAGE...
The first message carries the AUTHENTICATE message. Prints "ok" for each message whose response verifies.
"""
import base64
import hashlib
import re
import sys

from Cryptodome.Cipher import ARC4
from impacket import ntlm


def headers_of(message):
    head = message.split("\r\n\r\n", 1)[0].split("\r\n")
    fields = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), value.strip())
    return head[0], fields


def parameters(credentials):
    return {name.lower(): value.strip('"')
            for name, value in re.findall(r'([\w-]+)=("[^"]*"|[^\s,]*)', credentials)}


def address(value):
    match = re.search(r"<([^>]*)>", value)
    uri = match.group(1) if match else value.split(";")[0].strip()
    tag = re.search(r";\s*tag=([^;\s>]+)", value[match.end():] if match else value)
    return uri, tag.group(1) if tag else ""


def signature_text(first_line, fields, auth):
    cseq_number, cseq_method = fields["cseq"].split()
    from_uri, from_tag = address(fields["from"])
    to_uri, to_tag = address(fields["to"])
    identity = fields.get("p-asserted-identity", fields.get("p-preferred-identity", ""))
    identity_uri = address(identity)[0] if identity else ""
    tel = re.search(r"<(tel:[^>]*)>", identity)
    parts = ["NTLM", auth["crand"], auth["cnum"], auth["realm"], auth["targetname"], fields["call-id"],
             cseq_number, cseq_method, from_uri, from_tag, to_uri, to_tag, identity_uri,
             tel.group(1) if tel else ""]
    text = "".join("<%s>" % part for part in parts) + "<%s>" % fields.get("expires", "")
    if first_line.startswith("SIP/2.0 "):
        text += "<%s>" % first_line.split()[1]
    return text.encode()


def main():
    password, user, domain, server_challenge = sys.argv[1:5]
    server_challenge = bytes.fromhex(server_challenge)
    response_key = ntlm.NTOWFv2(user, password, domain)
    keys = None
    for message in sys.argv[5:]:
        first_line, fields = headers_of(message)
        auth = parameters(fields["authorization"])
        if keys is None:
            data = base64.b64decode(auth["gssapi-data"])
            authenticate = ntlm.NTLMAuthChallengeResponse()
            authenticate.fromString(data)
            nt_response = authenticate["ntlm"]
            proof = ntlm.hmac_md5(response_key, server_challenge + nt_response[16:])
            if proof != nt_response[:16]:
                print("NTProofStr differs")
                return
            assert authenticate["user_name"].decode("utf-16-le") == user
            assert authenticate["domain_name"].decode("utf-16-le") == domain
            # The parser takes a MIC for granted; the payload is read by its offsets.
            key_exchange_key = ntlm.hmac_md5(response_key, proof)
            session_key = ARC4.new(key_exchange_key).decrypt(
                data[authenticate["session_key_offset"]:][:authenticate["session_key_len"]])
            flags = authenticate["flags"]
            keys = (ntlm.SIGNKEY(flags, session_key), ntlm.SEALKEY(flags, session_key))
        signing_key, sealing_key = keys
        sequence = 100
        handle = ARC4.new(hashlib.md5(sealing_key + sequence.to_bytes(4, "little")).digest()).encrypt
        signature = ntlm.SIGN(flags, signing_key, signature_text(first_line, fields, auth), sequence, handle)
        if signature.getData().hex() == auth["response"]:
            print("ok")
        else:
            print("signature differs:", signature_text(first_line, fields, auth))


main()
