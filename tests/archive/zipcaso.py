#!/usr/bin/python3
"""Independent zip reader and writer for the archive tests (Python's zipfile).

  zipcaso.py escreve SAIDA < JSON  entries: [{nome, dados|dados_b64, data, link, metodo, modo}]
  zipcaso.py le ARQUIVO           prints JSON: testzip, comment, entries with name, size,
                                  crc, date_time, compress_type, extra (hex), mode, data (b64)
"""
import base64
import json
import sys
import zipfile

def escreve(saida, especificacao):
    with zipfile.ZipFile(saida, "w") as z:
        for e in json.loads(especificacao):
            info = zipfile.ZipInfo(e["nome"], date_time=tuple(e.get("data", [2014, 3, 27, 9, 41, 4])))
            metodo = e.get("metodo", "deflated")
            info.compress_type = zipfile.ZIP_STORED if metodo == "stored" else zipfile.ZIP_DEFLATED
            if "dados_b64" in e:
                dados = base64.b64decode(e["dados_b64"])
            else:
                dados = e.get("dados", "").encode()
            info.create_system = 3
            if e.get("link"):
                info.external_attr = (0o120777 << 16)
            elif e["nome"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = (e.get("modo", 0o644) | 0o100000) << 16
            z.writestr(info, dados)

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
    else:
        le(sys.argv[2])
