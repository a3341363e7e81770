#!/usr/bin/python3
"""TCP proxy placed between the updater and an FTP server on loopback.

    proxy.py LISTEN_PORT TARGET_PORT RECORD_FILE [--drop-active BLACKHOLE_PORT]

Every byte that passes, in either direction, is appended to RECORD_FILE.
With --drop-active, the address of each PORT/EPRT command is replaced by a
port where connections never complete (a listener whose queue is full), as a
customer behind NAT sees it: the server cannot reach the client.
Runs until killed.
"""
import re
import selectors
import socket
import sys


def buraco_negro(porta):
    """A listener that never accepts, its queue filled: further SYNs are dropped."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", porta))
    s.listen(0)
    enchimento = []
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", porta))
        except BlockingIOError:
            pass
        enchimento.append(c)
    return s, enchimento


def main():
    porta, alvo, registro = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    buraco = None
    guardados = []
    if len(sys.argv) > 5 and sys.argv[4] == "--drop-active":
        buraco = int(sys.argv[5])
        guardados = buraco_negro(buraco)

    escuta = socket.socket()
    escuta.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    escuta.bind(("127.0.0.1", porta))
    escuta.listen(16)
    sel = selectors.DefaultSelector()
    sel.register(escuta, selectors.EVENT_READ, None)
    pares = {}
    gravado = open(registro, "ab", buffering=0)

    def reescreve(dados):
        if buraco is None:
            return dados
        p1, p2 = buraco // 256, buraco % 256
        dados = re.sub(rb"PORT \d+,\d+,\d+,\d+,\d+,\d+",
                       b"PORT 127,0,0,1,%d,%d" % (p1, p2), dados)
        return re.sub(rb"EPRT \|1\|[0-9.]+\|\d+\|", b"EPRT |1|127.0.0.1|%d|" % buraco, dados)

    while True:
        for chave, _ in sel.select():
            s = chave.fileobj
            if s is escuta:
                cliente, _ = escuta.accept()
                servidor = socket.create_connection(("127.0.0.1", alvo))
                pares[cliente] = (servidor, True)
                pares[servidor] = (cliente, False)
                sel.register(cliente, selectors.EVENT_READ, None)
                sel.register(servidor, selectors.EVENT_READ, None)
                continue
            if s not in pares:
                continue  # its pair closed earlier in this round
            outro, do_cliente = pares[s]
            try:
                dados = s.recv(65536)
            except OSError:
                dados = b""
            if not dados:
                for x in (s, outro):
                    sel.unregister(x)
                    pares.pop(x, None)
                    x.close()
                continue
            gravado.write(dados)
            if do_cliente:
                dados = reescreve(dados)
            outro.sendall(dados)


if __name__ == "__main__":
    main()
