#!/usr/bin/python3
# pyftpdlib with explicit TLS (AUTH TLS) required on control and data:
# `python3 -m pyftpdlib` has no switch for it.
#   ftp-tls.py HOST PORT USER PASSWORD ROOT CERT KEY
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    host, port, user, password, root, cert, key = sys.argv[1:8]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.tls_control_required = True
    handler.tls_data_required = True
    FTPServer((host, int(port)), handler).serve_forever()


if __name__ == "__main__":
    main()
