#!/usr/bin/python3
"""A bad link between an FTP client and servers on loopback.

    elo.py --control PORT[:TARGET] [options]

Listens on --listen (127.0.0.2 by default: Linux routes all of 127/8 to
loopback) and forwards to the same port on --target (127.0.0.1), so the
servers keep their own ports: the control port, each passive data port
(--data FIRST-LAST, or --learn to follow the 227/229 replies of a plain
control connection) and ports passed through untouched (--pass, e.g. the
control database, which the client reaches at the same host). The client
connects to the control host for its passive data, so with TLS, where the
control replies cannot be read, the server's passive range is listened on.

What the link does to the traffic:
  --rate KBPS          kilobits per second in each direction, shared by all
                       connections, paced in steps of a few ms (0: none)
  --cut N              a data connection is cut when it would carry, counted
                       over every data connection, byte N + 1, 2N + 1...
                       (sizes take K, M, G: binary multiples)
  --cut-random N       the same, each gap drawn from [N/2, 3N/2] (--seed S)
  --per-connection     the cuts count each data connection's bytes on its
                       own: only a connection longer than N is cut
  --cut-how rst|fin    a cut resets both sides (default) or closes them
  --cut-session        a cut takes the control connections down as well
  --drop-active PORT   PORT/EPRT of the client name a port where connections
                       never complete, as behind a NAT (control only)
  --buffer N           the kernel's buffers of each connection towards the
                       client and from the server (64K): a byte counted is
                       a byte the client could read
  --time S             the link ends after S seconds
What it writes:
  --count FILE         JSON, rewritten twice a second and at the end: bytes
                       delivered to the client in total, on data connections,
                       and per connection (kind, port, times, cut or not)
  --series FILE        "SECONDS DATA_BYTES" every 0.1 s, for rates over
                       windows
  --record FILE        every control byte, both directions, appended
Runs until killed (TERM writes the counters) or until --time.
"""
import argparse
import asyncio
import fcntl
import json
import os
import random
import re
import signal
import socket
import struct
import sys
import termios
import time

BLOCO = 16384


def tamanho(texto):
    mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = texto.strip().upper().removesuffix("IB").removesuffix("B")
    if t and t[-1] in mult:
        return int(float(t[:-1]) * mult[t[-1]])
    return int(t)


def faixa(texto):
    a, _, b = texto.partition("-")
    return range(int(a), int(b or a) + 1)


class Balde:
    """Token bucket, paced in small steps so a reader sees the bytes flow
    evenly; up to 200 ms of rate is kept, so a late wake-up on a busy
    machine is made up instead of lost."""

    def __init__(self, kbps):
        self.taxa = kbps * 1000 / 8
        self.capacidade = max(1460.0, self.taxa / 5)
        self.fichas = 0.0
        self.ultimo = time.monotonic()

    async def pede(self, n):
        if self.taxa <= 0:
            return n
        while True:
            agora = time.monotonic()
            self.fichas = min(self.capacidade, self.fichas + (agora - self.ultimo) * self.taxa)
            self.ultimo = agora
            if self.fichas >= 1:
                k = int(min(n, self.fichas))
                self.fichas -= k
                return k
            await asyncio.sleep((1 - self.fichas) / self.taxa + 0.002)


class Conexao:
    def __init__(self, numero, tipo, porta):
        self.numero, self.tipo, self.porta = numero, tipo, porta
        self.inicio = time.monotonic()
        self.fim = None
        self.entregues = 0  # to the client
        self.enviados = 0  # from the client
        self.cortada = False
        self.escritores = []


def buraco_negro(porta):
    """A listener that never accepts, its queue filled: further SYNs are dropped."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", porta))
    s.listen(0)
    enchimento = [s]
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", porta))
        except BlockingIOError:
            pass
        enchimento.append(c)
    return enchimento


def pendentes(escritor):
    """Bytes the kernel still holds unsent on this socket."""
    s = escritor.get_extra_info("socket")
    try:
        return struct.unpack("i", fcntl.ioctl(s.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
    except (OSError, ValueError):
        return 0


class Elo:
    def __init__(self, op):
        self.op = op
        self.t0 = time.monotonic()
        self.conexoes = []
        self.dados = 0  # delivered to the client over data connections
        self.sorte = random.Random(op.seed)
        self.corta_por_conexao = op.per_connection
        self.proximo_corte = None if op.per_connection else self.intervalo()
        self.baldes = (Balde(op.rate), Balde(op.rate))  # to the client, from the client
        self.escutando = set()
        self.servidores = []
        self.gravado = open(op.record, "ab", buffering=0) if op.record else None
        self.buraco = buraco_negro(op.drop_active) if op.drop_active else None

    def intervalo(self):
        if self.op.cut_random:
            n = self.op.cut_random
            return self.sorte.randint(n // 2, n + n // 2)
        return self.op.cut or None

    async def escuta(self, porta, alvo, tipo):
        if porta in self.escutando:
            return
        self.escutando.add(porta)

        async def atende(leitor, escritor):
            await self.liga(leitor, escritor, porta, alvo, tipo)

        servidor = await asyncio.start_server(atende, self.op.listen, porta, reuse_address=True)
        self.servidores.append(servidor)

    async def liga(self, leitor_c, escritor_c, porta, alvo, tipo):
        con = Conexao(len(self.conexoes) + 1, tipo, porta)
        con.proximo_corte = self.intervalo() if self.corta_por_conexao and tipo == "data" else None
        self.conexoes.append(con)
        escritor_c.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.op.buffer)
        # A small window towards the server too, set before the connection
        # exists: a server never runs megabytes ahead of what the client
        # got, as on a slow link, and meets the cut while still sending.
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.op.buffer)
        s.setblocking(False)
        try:
            await asyncio.get_running_loop().sock_connect(s, (self.op.target, alvo))
            leitor_s, escritor_s = await asyncio.open_connection(sock=s)
        except OSError:
            s.close()
            escritor_c.transport.abort()
            con.fim = time.monotonic()
            return
        con.escritores = [escritor_c, escritor_s]
        for e in con.escritores:
            # drain() then waits until the kernel took every byte
            e.transport.set_write_buffer_limits(0)
        await asyncio.gather(self.bombeia(con, leitor_s, escritor_c, True),
                             self.bombeia(con, leitor_c, escritor_s, False))
        con.fim = con.fim or time.monotonic()
        if not con.cortada:
            for e in con.escritores:
                e.close()

    async def bombeia(self, con, leitor, escritor, ao_cliente):
        balde = self.baldes[0 if ao_cliente else 1]
        linhas = b""
        try:
            while not con.cortada:
                bloco = await leitor.read(BLOCO)
                if not bloco:
                    break
                if con.tipo == "control":
                    if self.gravado:
                        self.gravado.write(bloco)
                    if ao_cliente and self.op.learn:
                        linhas = await self.aprende(linhas + bloco)
                    if not ao_cliente and self.buraco:
                        bloco = self.reescreve(bloco)
                while bloco and not con.cortada:
                    k = await balde.pede(len(bloco))
                    corta = False
                    if ao_cliente and con.tipo == "data" and (self.op.cut or self.op.cut_random):
                        if self.corta_por_conexao:
                            resta = con.proximo_corte - con.entregues
                        else:
                            resta = self.proximo_corte - self.dados
                        if k > resta:
                            k, corta = resta, True
                    parte, bloco = bloco[:k], bloco[k:]
                    if parte:
                        # counted before the wait, so that a second data
                        # connection sees where the next cut falls
                        self.conta(con, ao_cliente, len(parte))
                        escritor.write(parte)
                        await escritor.drain()
                    if corta:
                        await self.corta(con)
        except (ConnectionError, OSError):
            pass
        if con.cortada:
            return
        # a half close passes on: the other side ends its reading
        try:
            if escritor.can_write_eof():
                escritor.write_eof()
        except (ConnectionError, OSError):
            pass

    def conta(self, con, ao_cliente, n):
        if ao_cliente:
            con.entregues += n
            if con.tipo == "data":
                self.dados += n
        else:
            con.enviados += n

    async def corta(self, con):
        if self.corta_por_conexao:
            con.proximo_corte += self.intervalo()
        else:
            self.proximo_corte += self.intervalo()
        alvos = [con]
        if self.op.cut_session:
            alvos += [c for c in self.conexoes if c.tipo == "control" and c.fim is None]
        # the cut falls after what was counted: let the kernel hand it over
        limite = time.monotonic() + 2
        while pendentes(con.escritores[0]) and time.monotonic() < limite:
            await asyncio.sleep(0.005)
        for c in alvos:
            c.cortada = True
            c.fim = time.monotonic()
            for e in c.escritores:
                s = e.get_extra_info("socket")
                if self.op.cut_how == "fin":
                    e.close()
                    continue
                if s is not None:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                e.transport.abort()

    async def aprende(self, texto):
        """Listens on the port a passive reply names before the client sees it."""
        *completas, resto = texto.split(b"\n")
        for linha in completas:
            m = re.match(rb"227 .*\(\d+,\d+,\d+,\d+,(\d+),(\d+)\)", linha)
            if m:
                p = int(m[1]) * 256 + int(m[2])
            else:
                m = re.match(rb"229 .*\(\|\|\|(\d+)\|\)", linha)
                p = int(m[1]) if m else None
            if p is not None:
                await self.escuta(p, p, "data")
        return resto[-4096:]

    def reescreve(self, dados):
        p = self.op.drop_active
        dados = re.sub(rb"PORT \d+,\d+,\d+,\d+,\d+,\d+", b"PORT 127,0,0,1,%d,%d" % (p // 256, p % 256), dados)
        return re.sub(rb"EPRT \|1\|[0-9.]+\|\d+\|", b"EPRT |1|127.0.0.1|%d|" % p, dados)

    def relatorio(self):
        agora = time.monotonic()
        return {
            "seconds": round(agora - self.t0, 3),
            "total": sum(c.entregues for c in self.conexoes),
            "data": self.dados,
            "cuts": sum(1 for c in self.conexoes if c.cortada and c.tipo == "data"),
            "connections": [{
                "n": c.numero, "kind": c.tipo, "port": c.porta,
                "start": round(c.inicio - self.t0, 3),
                "end": None if c.fim is None else round(c.fim - self.t0, 3),
                "to_client": c.entregues, "from_client": c.enviados, "cut": c.cortada,
            } for c in self.conexoes],
        }

    def grava_contagem(self):
        if not self.op.count:
            return
        tmp = self.op.count + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.relatorio(), f, indent=1)
        os.replace(tmp, self.op.count)

    async def registra(self):
        serie = open(self.op.series, "a", buffering=1) if self.op.series else None
        tique = 0
        while True:
            await asyncio.sleep(0.1)
            tique += 1
            if serie:
                serie.write("%.3f %d\n" % (time.monotonic() - self.t0, self.dados))
            if tique % 5 == 0:
                self.grava_contagem()

    async def roda(self):
        alvo = self.op.control[1]
        await self.escuta(self.op.control[0], alvo, "control")
        for faixa_ in self.op.data:
            for p in faixa_:
                await self.escuta(p, p, "data")
        for p in self.op.pass_:
            await self.escuta(p, p, "pass")
        fim = asyncio.get_running_loop().create_future()
        for sinal in (signal.SIGTERM, signal.SIGINT):
            asyncio.get_running_loop().add_signal_handler(sinal, lambda: fim.done() or fim.set_result(None))
        print("elo: listening on %s, control %d" % (self.op.listen, self.op.control[0]), flush=True)
        tarefa = asyncio.create_task(self.registra())
        try:
            await asyncio.wait_for(fim, self.op.time)
        except asyncio.TimeoutError:
            pass
        tarefa.cancel()
        self.grava_contagem()


def opcoes(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", default="127.0.0.2")
    p.add_argument("--target", default="127.0.0.1")
    p.add_argument("--control", required=True,
                   type=lambda t: tuple(int(x) for x in (t.split(":") + [t])[:2]))
    p.add_argument("--data", action="append", type=faixa, default=[])
    p.add_argument("--pass", dest="pass_", action="append", type=int, default=[])
    p.add_argument("--learn", action="store_true")
    p.add_argument("--rate", type=float, default=0)
    p.add_argument("--cut", type=tamanho, default=0)
    p.add_argument("--cut-random", type=tamanho, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--per-connection", action="store_true")
    p.add_argument("--cut-how", choices=("rst", "fin"), default="rst")
    p.add_argument("--cut-session", action="store_true")
    p.add_argument("--drop-active", type=int)
    p.add_argument("--buffer", type=tamanho, default=64 * 1024)
    p.add_argument("--time", type=float)
    p.add_argument("--count")
    p.add_argument("--series")
    p.add_argument("--record")
    op = p.parse_args(argv)
    if op.cut < 0 or op.cut_random < 0 or (op.cut and op.cut_random):
        p.error("--cut and --cut-random: one of them, positive")
    return op


if __name__ == "__main__":
    asyncio.run(Elo(opcoes(sys.argv[1:])).roda())
