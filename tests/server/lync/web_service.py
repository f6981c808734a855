#!/usr/bin/env python3
"""A stand-in for a Lync pool's web services: certificate provisioning, location, and the web-ticket service.

Usage: web_service.py PORT FOLDER. Every request is kept in FOLDER as NNN-METHOD-path (headers, blank line,
body). FOLDER/settings.json, read at each request, changes the answers:
  ports       the web-ticket ports offered (default all of pin, negotiate, cert)
  user, pin   what the PIN port accepts as HTTP Basic credentials
  lifetime    seconds that a ticket is valid (negative: already expired)
  fail        paths answered with 500
  lis_code    the ReturnCode of GetLocations
  days        validity of an issued certificate
  entity      the address that ResolveUser gives
  issuer      the web-ticket service that the other services' metadata names (default webticket; any
              webticket... path is one)
  gather      token requests held until that many have come; their tickets are numbered, and the proof
              key of each is also written to FOLDER/<AssertionID>.key
The proof key of the last ticket is written to FOLDER/proof-key (binary), worked out here on its own.
"""
import base64
import datetime
import hashlib
import hmac
import http.server
import json
import os
import re
import subprocess
import sys
import threading

PORT = int(sys.argv[1])
FOLDER = sys.argv[2]
BASE = f"http://127.0.0.1:{PORT}"
SERVER_ENTROPY = bytes(range(0x20, 0x40))
count = 0
tickets = 0
lock = threading.Lock()
barrier = None


def settings():
    try:
        with open(os.path.join(FOLDER, "settings.json")) as file:
            return json.load(file)
    except FileNotFoundError:
        return {}


def p_sha1(secret, seed, length):
    out, a = b"", seed
    while len(out) < length:
        a = hmac.new(secret, a, hashlib.sha1).digest()
        out += hmac.new(secret, a + seed, hashlib.sha1).digest()
    return out[:length]


def envelope(body, soap="http://schemas.xmlsoap.org/soap/envelope/"):
    return f'<?xml version="1.0"?><s:Envelope xmlns:s="{soap}"><s:Body>{body}</s:Body></s:Envelope>'


def service_metadata(port_name, tokens, path):
    return f'''<?xml version="1.0"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:wsp="http://schemas.xmlsoap.org/ws/2004/09/policy"
  xmlns:sp="http://docs.oasis-open.org/ws-sx/ws-securitypolicy/200702" xmlns:wsa="http://www.w3.org/2005/08/addressing"
  xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">
 <wsp:Policy wsu:Id="Other_policy"><wsp:ExactlyOne><wsp:All><sp:{tokens}><wsp:Policy><sp:IssuedToken><sp:Issuer>
  <wsa:Address>http://wrong/</wsa:Address></sp:Issuer></sp:IssuedToken></wsp:Policy></sp:{tokens}></wsp:All></wsp:ExactlyOne></wsp:Policy>
 <wsp:Policy wsu:Id="{port_name}_policy"><wsp:ExactlyOne><wsp:All><sp:{tokens}><wsp:Policy><sp:IssuedToken><sp:Issuer>
  <wsa:Address>{BASE}/{settings().get("issuer", "webticket")}</wsa:Address></sp:Issuer></sp:IssuedToken></wsp:Policy></sp:{tokens}></wsp:All></wsp:ExactlyOne></wsp:Policy>
 <wsdl:service name="S">
  <wsdl:port name="Other" binding="b"><wsa:EndpointReference><wsa:Address>http://wrong/</wsa:Address></wsa:EndpointReference></wsdl:port>
  <wsdl:port name="{port_name}" binding="b"><wsa:EndpointReference><wsa:Address>{BASE}/{path}</wsa:Address></wsa:EndpointReference></wsdl:port>
 </wsdl:service>
</wsdl:definitions>'''


def ticket_metadata(service):
    names = {"pin": "WebTicketServicePin", "negotiate": "WebTicketServiceWinNegotiate",
             "cert": "WebTicketServiceCert", "fedbearer": "WsFedBearer"}
    ports = "".join(f'<wsdl:port name="{names[p]}" binding="b"><soap:address location="{BASE}/{service}/{p}"/></wsdl:port>'
                    for p in settings().get("ports", ["pin", "negotiate", "cert"]))
    return f'''<?xml version="1.0"?><wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"><wsdl:service name="WebTicketService">{ports}</wsdl:service></wsdl:definitions>'''


def ticket_answer(request):
    global tickets
    secret = re.search(rb"<(?:wst:)?BinarySecret[^>]*>([^<]*)<", request)
    client_entropy = base64.b64decode(secret.group(1))
    key = p_sha1(client_entropy, SERVER_ENTROPY, 32)
    with open(os.path.join(FOLDER, "proof-key"), "wb") as file:
        file.write(key)
    assertion_id = "SamlSecurityToken-1"
    if "gather" in settings():
        with lock:
            tickets += 1
            assertion_id = f"SamlSecurityToken-{tickets + 1}"
        with open(os.path.join(FOLDER, f"{assertion_id}.key"), "wb") as file:
            file.write(key)
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=settings().get("lifetime", 28800))
    assertion = ('<saml:Assertion xmlns:saml="urn:oasis:names:tc:SAML:1.0:assertion" '
                 f'AssertionID="{assertion_id}" Issuer="x"><saml:Conditions/></saml:Assertion>')
    return envelope(f'''<RequestSecurityTokenResponseCollection xmlns="http://docs.oasis-open.org/ws-sx/ws-trust/200512">
<RequestSecurityTokenResponse><RequestedSecurityToken>{assertion}</RequestedSecurityToken>
<Entropy><BinarySecret>{base64.b64encode(SERVER_ENTROPY).decode()}</BinarySecret></Entropy>
<Lifetime><Created xmlns="x">now</Created><Expires xmlns="x">{expires.strftime("%Y-%m-%dT%H:%M:%S.1234567Z")}</Expires></Lifetime>
</RequestSecurityTokenResponse></RequestSecurityTokenResponseCollection>''')


def gather():
    global barrier
    wanted = settings().get("gather")
    if not wanted:
        return
    with lock:
        if barrier is None or barrier.broken:
            barrier = threading.Barrier(wanted, timeout=10)
        waiting = barrier
    waiting.wait()


def issue_certificate(request):
    csr = re.search(rb"(-----BEGIN NEW CERTIFICATE REQUEST-----.*-----END NEW CERTIFICATE REQUEST-----)", request, re.S)
    with open(os.path.join(FOLDER, "request.pem"), "wb") as file:
        file.write(csr.group(1))
    days = settings().get("days", 365)
    signed = subprocess.run(
        ["openssl", "x509", "-req", "-in", os.path.join(FOLDER, "request.pem"), "-CA", os.path.join(FOLDER, "ca.pem"),
         "-CAkey", os.path.join(FOLDER, "ca.key"), "-days", str(days), "-set_serial", "7", "-outform", "DER"],
        capture_output=True, check=True).stdout
    text = "&#13;\n".join(base64.encodebytes(signed).decode().split())
    return envelope(f'''<GetAndPublishCertResponse xmlns="http://schemas.microsoft.com/OCS/AuthWebServices/">
<RequestSecurityTokenResponse xmlns="http://docs.oasis-open.org/ws-sx/ws-trust/200512"><RequestedSecurityToken>
<BinarySecurityToken xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">{text}</BinarySecurityToken>
</RequestedSecurityToken></RequestSecurityTokenResponse></GetAndPublishCertResponse>''')


def locations():
    code = settings().get("lis_code", 200)
    presence = ('<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:alice@example.com"><tuple id="1">'
                '<status/></tuple></presence>')
    return envelope(f'''<GetLocationsResponse xmlns="urn:schema:Microsoft.Rtc.WebComponent.Lis.2010">
<ReturnCode>{code}</ReturnCode><presenceList>{presence}<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="second"/></presenceList>
</GetLocationsResponse>''')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body="", extra=()):
        data = body.encode()
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def keep(self, body):
        global count
        with lock:
            count += 1
            number = count
        name = f"{number:03d}-{self.command}-{self.path.strip('/').replace('/', '_').replace('?', '_')}"
        with open(os.path.join(FOLDER, name), "wb") as file:
            file.write(str(self.headers).encode() + b"\n" + body)
        with open(os.path.join(FOLDER, f"{number:03d}.xml"), "wb") as file:
            file.write(body)

    def do_GET(self):
        self.keep(b"")
        pages = {
            "/certprov/mex?singleWsdl": service_metadata("CertProvisioningServiceWebTicketProof_SHA1",
                                                         "EndorsingSupportingTokens", "certprov/service"),
            "/lis/mex?singleWsdl": service_metadata("WS2007FedHttpBinding_WebTicketBearerTokenAuth_ILIService",
                                                    "SignedSupportingTokens", "lis/service"),
            "/broken/mex?singleWsdl": "<not xml",
            "/entities/mex?singleWsdl": '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">'
                                        '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><d>&b;</d>',
            "/external/mex?singleWsdl": '<?xml version="1.0"?><!DOCTYPE d SYSTEM "file:///etc/passwd"><d/>',
        }
        ticket_service = re.fullmatch(r"/(webticket\w*)/mex\?singleWsdl", self.path)
        if ticket_service:
            self.answer(200, ticket_metadata(ticket_service.group(1)))
        elif self.path in pages:
            self.answer(200, pages[self.path])
        else:
            self.answer(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.keep(body)
        config = settings()
        if self.path in config.get("fail", []):
            return self.answer(500, "")
        action = self.headers.get("SOAPAction", "")
        if re.fullmatch(r"/webticket\w*/pin", self.path):
            expected = base64.b64encode(f'{config.get("user", "1234")}:{config.get("pin", "5678")}'.encode()).decode()
            if self.headers.get("Authorization") != f"Basic {expected}":
                return self.answer(401, "", [("WWW-Authenticate", 'Basic realm="pin"')])
            return self.answer(200, ticket_answer(body))
        if re.fullmatch(r"/webticket\w*/(cert|negotiate)", self.path):
            gather()
            return self.answer(200, ticket_answer(body))
        if self.path == "/certprov/service" and action.endswith("ResolveUser"):
            return self.answer(200, envelope('<ResolveUserResponse xmlns="http://schemas.microsoft.com/OCS/AuthWebServices/">'
                                             '<Entity>' + config.get("entity", "sip:alice@example.com") + '</Entity></ResolveUserResponse>'))
        if self.path == "/certprov/service" and action.endswith("GetAndPublishCert"):
            return self.answer(200, issue_certificate(body))
        if self.path == "/lis/service" and action == "LIService/GetLocations":
            return self.answer(200, locations())
        self.answer(404, "")


os.makedirs(FOLDER, exist_ok=True)
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test CA", "-days", "3650",
                "-keyout", os.path.join(FOLDER, "ca.key"), "-out", os.path.join(FOLDER, "ca.pem")],
               capture_output=True, check=True)
server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
server.serve_forever()
