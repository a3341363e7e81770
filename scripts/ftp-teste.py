#!/usr/bin/python3
# The suite's FTP server: pyftpdlib with one thread per session, so that a
# session slowed down by a sanitised client never holds up the others, and
# optionally explicit TLS (AUTH TLS) required on control and data, for which
# `python3 -m pyftpdlib` has no switch.
#   ftp-teste.py HOST PORT USER PASSWORD ROOT [CERT KEY]
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def main():
    if len(sys.argv) not in (6, 8):
        sys.exit("usage: ftp-teste.py HOST PORT USER PASSWORD ROOT [CERT KEY]")
    host, port, user, password, root = sys.argv[1:6]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    if len(sys.argv) == 8:
        handler = TLS_FTPHandler
        handler.certfile, handler.keyfile = sys.argv[6:8]
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = FTPHandler
    handler.authorizer = authorizer
    ThreadedFTPServer((host, int(port)), handler).serve_forever()


if __name__ == "__main__":
    main()
