#!/usr/bin/python3
# pyftpdlib that lies about what it did, for the publisher's checks:
#   ftp-mentiroso.py USER PASSWORD ROOT MENTIRA
# Listens on a free port of 127.0.0.1, written as the first line of output.
# MENTIRA:
#   nenhuma      an honest server
#   rnto         250 to RNTO, nothing renamed
#   rnto-e-size  that, and SIZE of a name gives the size of its ".part" when
#                there is one, as if the rename had happened
#   size         renames, but SIZE gives one byte more than the file has
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Mentiroso(FTPHandler):
    mentira = "nenhuma"

    def ftp_RNTO(self, path):
        if self.mentira not in ("rnto", "rnto-e-size") or not self._rnfr:
            return FTPHandler.ftp_RNTO(self, path)
        self._rnfr = None
        self.respond("250 Renaming ok.")

    def ftp_SIZE(self, path):
        if self.mentira == "rnto-e-size" and os.path.isfile(path + ".part"):
            self.respond("213 %d" % os.path.getsize(path + ".part"))
        elif self.mentira == "size" and os.path.isfile(path):
            self.respond("213 %d" % (os.path.getsize(path) + 1))
        else:
            FTPHandler.ftp_SIZE(self, path)


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: ftp-mentiroso.py USER PASSWORD ROOT MENTIRA")
    user, password, root, mentira = sys.argv[1:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    Mentiroso.authorizer = authorizer
    Mentiroso.mentira = mentira
    servidor = FTPServer(("127.0.0.1", 0), Mentiroso)
    print(servidor.address[1], flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    main()
