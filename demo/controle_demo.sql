-- Demo data of the control database, loaded after the schema. The caller
-- sets @publicado to the version stamp of the published packages.

-- A customer that is already known (another company than the demo site's).
INSERT INTO Clientes (cli_razaosocial, cli_nomefantasia, cli_cidade, cli_uf, cli_documento,
                      cli_cadastramento, cli_sistemas, cli_email)
VALUES ('Padaria Pão Dourado Ltda', 'Pão Dourado', 'Curitiba', 'PR', '11222333000181',
        '2024-03-15', 'ZeltOrion;ZeltLyra', 'contato@paodourado.com.br');
INSERT INTO Sistemas (sis_cliente, sis_sistema, sis_versao)
VALUES (LAST_INSERT_ID(), 'ZeltUpdate', '24.03.15.08.00');

-- The packages on offer.
INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES
  ('ZeltOrion', @publicado), ('ZeltLyra', @publicado),
  ('ZeltCygnus', @publicado), ('ZeltDraco', @publicado);

INSERT INTO Geral (ger_bd_dados, ger_bd_bloqueios) VALUES ('DADOS.GDB', 'BLOQUEIOS.GDB');

-- What the local database must hold: a new table with a key and a
-- generator, a new column on the company table (the description's type ends
-- in a comma, as some definitions do), and the locks table.
INSERT INTO Banco_dados (Bd_id, Bd_sistema, Bd_grupo, Bd_tabela, Bd_campo, Bd_tipo, Bd_comandos_completos) VALUES
  (1, 'ZELTORION', 'TABEL', 'PRODUTO', NULL, NULL, NULL),
  (2, 'ZELTORION', 'FIELD', 'PRODUTO', 'CODIGO', 'INTEGER NOT NULL', NULL),
  (3, 'ZELTORION', 'FIELD', 'PRODUTO', 'DESCRICAO', 'VARCHAR(60),', NULL),
  (4, 'ZELTORION', 'FIELD', 'PRODUTO', 'PRECO', 'NUMERIC(15,2)', NULL),
  (5, 'ZELTORION', 'FIELD', 'EMPRESA', 'TELEFONE', 'VARCHAR(20)', NULL),
  (6, 'ZELTORION', 'GENER', NULL, NULL, NULL, 'CREATE GENERATOR GEN_PRODUTO_ID;'),
  (7, 'ZELTORION', 'ALTER', NULL, NULL, NULL,
      'ALTER TABLE PRODUTO ADD CONSTRAINT PK_PRODUTO PRIMARY KEY (CODIGO);');
INSERT INTO Banco_bloqueios (Bd_id, Bd_sistema, Bd_grupo, Bd_tabela, Bd_campo, Bd_tipo, Bd_comandos_completos) VALUES
  (1, 'BLOQUEIOS', 'TABEL', 'BLOQUEIO', NULL, NULL, NULL),
  (2, 'BLOQUEIOS', 'FIELD', 'BLOQUEIO', 'USUARIO', 'VARCHAR(30)', NULL),
  (3, 'BLOQUEIOS', 'FIELD', 'BLOQUEIO', 'TABELA', 'VARCHAR(31)', NULL),
  (4, 'BLOQUEIOS', 'GENER', NULL, NULL, NULL, 'CREATE GENERATOR GEN_BLOQUEIO_ID;');

-- Two one-off commands for every customer, in this order: a second run of
-- either would show (a second product row, a price raised twice).
INSERT INTO Comandos_SQL (SQL_cliente, SQL_linha_de_comando, SQL_banco_dados, SQL_chave) VALUES
  (NULL, 'INSERT INTO PRODUTO (CODIGO, DESCRICAO, PRECO) VALUES (GEN_ID(GEN_PRODUTO_ID, 1), ''Café torrado 500 g'', 10.00)',
   'ZELTORION', '2026120100001'),
  (NULL, 'UPDATE PRODUTO SET PRECO = PRECO * 1.1', 'ZELTORION', '2026120100002');
