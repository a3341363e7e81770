-- Control database of the updater. Load into an empty database; every key
-- the program leaves null on insert is assigned by the server.

CREATE TABLE Clientes (
  cli_id            INT NOT NULL AUTO_INCREMENT,
  cli_razaosocial   VARCHAR(70),
  cli_nomefantasia  VARCHAR(70),
  cli_cidade        VARCHAR(30),
  cli_uf            VARCHAR(2),
  cli_documento     VARCHAR(14),
  cli_cadastramento DATE,
  cli_sistemas      VARCHAR(255),
  cli_bd_dados      VARCHAR(15),
  cli_bd_bloqueios  VARCHAR(15),
  cli_email         VARCHAR(255),
  PRIMARY KEY (cli_id),
  UNIQUE KEY ix_clientes_documento (cli_documento)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Sistemas (
  sis_id      INT NOT NULL AUTO_INCREMENT,
  sis_cliente INT,
  sis_sistema VARCHAR(30),
  sis_versao  VARCHAR(15),
  PRIMARY KEY (sis_id),
  KEY ix_sistemas_cliente (sis_cliente, sis_sistema)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Acesso (
  Ace_id           INT NOT NULL AUTO_INCREMENT,
  Ace_cliente      INT,
  Ace_computador   VARCHAR(255),
  Ace_Data_horario VARCHAR(15),
  Ace_Sistema      VARCHAR(30),
  Ace_Versao       VARCHAR(15),
  Ace_Windows      VARCHAR(255),
  PRIMARY KEY (Ace_id),
  KEY ix_acesso_cliente (Ace_cliente)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Atualizados (
  Atu_id      INT NOT NULL AUTO_INCREMENT,
  Atu_sistema VARCHAR(30),
  Atu_versao  VARCHAR(15),
  PRIMARY KEY (Atu_id),
  KEY ix_atualizados_sistema (Atu_sistema)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Updated (
  Upd_id         INT NOT NULL AUTO_INCREMENT,
  Upd_cliente    INT,
  Upd_sistema    VARCHAR(30),
  Upd_computador VARCHAR(255),
  Upd_data       VARCHAR(10),
  Upd_hora       VARCHAR(8),
  PRIMARY KEY (Upd_id),
  KEY ix_updated_cliente (Upd_cliente)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Problemas (
  Pro_id        INT NOT NULL AUTO_INCREMENT,
  Pro_Cliente   INT,
  Pro_Data_Hora VARCHAR(15),
  Pro_Mensagem  TEXT,
  PRIMARY KEY (Pro_id),
  KEY ix_problemas_cliente (Pro_Cliente)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Banco_dados (
  Bd_id                 INT NOT NULL AUTO_INCREMENT,
  Bd_sistema            VARCHAR(20),
  Bd_grupo              VARCHAR(5),
  Bd_tabela             VARCHAR(63),
  Bd_campo              VARCHAR(63),
  Bd_tipo               VARCHAR(255),
  Bd_comandos_completos TEXT,
  PRIMARY KEY (Bd_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Banco_bloqueios (
  Bd_id                 INT NOT NULL AUTO_INCREMENT,
  Bd_sistema            VARCHAR(20),
  Bd_grupo              VARCHAR(5),
  Bd_tabela             VARCHAR(63),
  Bd_campo              VARCHAR(63),
  Bd_tipo               VARCHAR(255),
  Bd_comandos_completos TEXT,
  PRIMARY KEY (Bd_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Comandos_SQL (
  SQL_id               INT NOT NULL AUTO_INCREMENT,
  SQL_cliente          INT NULL,
  SQL_linha_de_comando MEDIUMTEXT,
  SQL_banco_dados      VARCHAR(20),
  SQL_chave            VARCHAR(13),
  PRIMARY KEY (SQL_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Geral (
  ger_id           INT NOT NULL AUTO_INCREMENT,
  ger_bd_dados     VARCHAR(15),
  ger_bd_bloqueios VARCHAR(15),
  PRIMARY KEY (ger_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Tables that `zeltpublica migrate` adds to an older control database; the
-- updater treats either one missing as the feature not in use.

-- Staged rollout of a published version: the share of customers that get
-- it (by the bucket function in README), paused, or withdrawn.
CREATE TABLE Liberacoes (
  Lib_id         INT NOT NULL AUTO_INCREMENT,
  Lib_sistema    VARCHAR(30) NOT NULL,
  Lib_versao     VARCHAR(15) NOT NULL,
  Lib_percentual INT NOT NULL DEFAULT 100,
  Lib_pausada    TINYINT NOT NULL DEFAULT 0,
  Lib_retirada   TINYINT NOT NULL DEFAULT 0,
  Lib_publicada  DATETIME NULL,
  Lib_alterada   DATETIME NULL,
  PRIMARY KEY (Lib_id),
  UNIQUE KEY ux_liberacoes_versao (Lib_sistema, Lib_versao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The build each computer runs: the stamp of every package's executable as
-- the last run found it (NULL: not installed), one row per computer.
CREATE TABLE Instalados (
  Ins_id         INT NOT NULL AUTO_INCREMENT,
  Ins_cliente    INT NOT NULL,
  Ins_computador VARCHAR(255) NOT NULL,
  Ins_sistema    VARCHAR(30) NOT NULL,
  Ins_versao     VARCHAR(15) NULL,
  Ins_data       DATETIME NOT NULL,
  PRIMARY KEY (Ins_id),
  UNIQUE KEY ux_instalados (Ins_cliente, Ins_computador, Ins_sistema)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
