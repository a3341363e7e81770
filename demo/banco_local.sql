-- Local database of the demo site, run by isql-fb after CREATE DATABASE
-- (character set ISO8859_1): the company of the site and the bookkeeping of
-- the vendor's predefined commands.

CREATE TABLE EMPRESA (
  CODIGO  INTEGER NOT NULL PRIMARY KEY,
  NOME    VARCHAR(70),
  CNPJ    VARCHAR(18),
  CIDADE  VARCHAR(30),
  UF      CHAR(2),
  EMAIL   VARCHAR(100)
);

CREATE TABLE COMANDOS_SQL (
  SQL_ID            INTEGER NOT NULL PRIMARY KEY,
  SQL_CHAVE         VARCHAR(13),
  SQL_BANCO_DADOS   VARCHAR(20),
  SQL_LINHA_COMANDO BLOB SUB_TYPE TEXT,
  SQL_EXECUTADO     CHAR(1)
);

CREATE GENERATOR GEN_COMANDOS_SQL_ID;

INSERT INTO EMPRESA (CODIGO, NOME, CNPJ, CIDADE, UF, EMAIL)
VALUES (1, 'Comércio de Alimentos Estrela Ltda', '11.444.777/0001-61', 'Florianópolis', 'SC',
        'financeiro@estrela.com.br');

COMMIT;
