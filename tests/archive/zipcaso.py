#!/usr/bin/python3
"""Independent zip reader and writer for the archive tests (Python's zipfile).

  zipcaso.py escreve SAIDA < JSON  entries: [{nome, dados|dados_b64, data, link, metodo, modo,
                                  repete (the data that many times), declarado (a false
                                  uncompressed size written into both headers)}]
  zipcaso.py declara ARQUIVO NOME TAMANHO  a false uncompressed size for one entry
  zipcaso.py sobreposto SAIDA N TAMANHO  N entries whose headers all point at one deflated
                                  run of TAMANHO zero bytes (overlapping entries)
  zipcaso.py le ARQUIVO           prints JSON: testzip, comment, entries with name, size,
                                  crc, date_time, compress_type, extra (hex), mode, data (b64)
"""
import base64
import json
import struct
import sys
import zipfile
import zlib

def escreve(saida, especificacao):
    falsos = {}
    with zipfile.ZipFile(saida, "w") as z:
        for e in json.loads(especificacao):
            info = zipfile.ZipInfo(e["nome"], date_time=tuple(e.get("data", [2014, 3, 27, 9, 41, 4])))
            metodo = e.get("metodo", "deflated")
            info.compress_type = zipfile.ZIP_STORED if metodo == "stored" else zipfile.ZIP_DEFLATED
            if "dados_b64" in e:
                dados = base64.b64decode(e["dados_b64"])
            else:
                dados = e.get("dados", "").encode()
            dados *= e.get("repete", 1)
            if "declarado" in e:
                falsos[e["nome"]] = e["declarado"]
            info.create_system = 3
            if e.get("link"):
                info.external_attr = (0o120777 << 16)
            elif e["nome"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = (e.get("modo", 0o644) | 0o100000) << 16
            z.writestr(info, dados)
    if falsos:
        declara(saida, falsos)

def declara(saida, falsos):
    """Writes false uncompressed sizes into the local and central headers."""
    with open(saida, "r+b") as f:
        bruto = bytearray(f.read())
        fim = bruto.rfind(b"PK\x05\x06")
        n, _, inicio = struct.unpack_from("<HII", bruto, fim + 10)
        pos = inicio
        for _ in range(n):
            tam_nome, tam_extra, tam_coment = struct.unpack_from("<HHH", bruto, pos + 28)
            nome = bruto[pos + 46:pos + 46 + tam_nome].decode()
            local = struct.unpack_from("<I", bruto, pos + 42)[0]
            if nome in falsos:
                struct.pack_into("<I", bruto, pos + 24, falsos[nome])
                struct.pack_into("<I", bruto, local + 22, falsos[nome])
            pos += 46 + tam_nome + tam_extra + tam_coment
        f.seek(0)
        f.write(bruto)

def sobreposto(saida, n, tamanho):
    zeros = b"\0" * tamanho
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    comp = c.compress(zeros) + c.flush()
    crc = zlib.crc32(zeros)
    nome = b"f000.bin"
    corpo = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 8, 0, 0x21, crc, len(comp),
                        tamanho, len(nome), 0) + nome + comp
    central = b""
    for i in range(n):
        nm = b"f%03d.bin" % i
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, 0, 8, 0, 0x21, crc,
                               len(comp), tamanho, len(nm), 0, 0, 0, 0, 0, 0) + nm
    fim = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, n, n, len(central), len(corpo), 0)
    with open(saida, "wb") as f:
        f.write(corpo + central + fim)

def le(arquivo):
    with zipfile.ZipFile(arquivo) as z:
        saida = {"testzip": z.testzip(), "comment": z.comment.decode("latin-1"), "entries": []}
        for i in z.infolist():
            saida["entries"].append({
                "name": i.filename, "size": i.file_size, "crc": i.CRC,
                "date_time": list(i.date_time), "compress_type": i.compress_type,
                "extra": i.extra.hex(), "mode": i.external_attr >> 16,
                "data": base64.b64encode(z.read(i)).decode(),
            })
    print(json.dumps(saida))

if __name__ == "__main__":
    if sys.argv[1] == "escreve":
        escreve(sys.argv[2], sys.stdin.read())
    elif sys.argv[1] == "declara":
        declara(sys.argv[2], {sys.argv[3]: int(sys.argv[4])})
    elif sys.argv[1] == "sobreposto":
        sobreposto(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        le(sys.argv[2])
