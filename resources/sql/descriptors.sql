-- Device-description database Descriptors.fdb: device types, their Modbus
-- registers, the named values of list registers and the register sets.
-- The program only reads it; keys are given by the data, so no generators.
-- Column names are unquoted, so DevDescr, StoredType, SETType and Accsess in
-- the program's queries resolve to the upper-case names below.

CREATE TABLE DEVICES (
    ID_DEVICE  INTEGER NOT NULL,   -- the value the device answers in holding register 0
    DEVDESCR   VARCHAR(100),
    BUFFSIZE   INTEGER,            -- frame buffer size of the device in bytes
    MANUALRUN  INTEGER DEFAULT 0,  -- run/stop register of a regulator, 0 = none
    CONSTRAINT PK_DEVICES PRIMARY KEY (ID_DEVICE)
);

CREATE TABLE REGISTERS (
    ID_REGISTER   INTEGER NOT NULL,
    INDEX_DEVICE  INTEGER NOT NULL,
    REG_ORDER     INTEGER NOT NULL,
    REG_ID        INTEGER NOT NULL,        -- Modbus address; -1 = none
    STOREDTYPE    SMALLINT DEFAULT 0,      -- 0..7, see the description model
    DIVIDER       INTEGER DEFAULT 1,       -- scale, or decimals of a float
    FUNCRD        SMALLINT DEFAULT 3,
    FUNCWR        SMALLINT DEFAULT 6,
    ORDERHI       SMALLINT DEFAULT 0,      -- two-register values: 1 = second register high
    FORMATINTEL   SMALLINT DEFAULT 0,      -- 1 = bytes of each register swapped
    DESCRIPTION   VARCHAR(100),
    ACCSESS       SMALLINT DEFAULT 1,      -- 1 = read-only (spelled so)
    SIZE          INTEGER DEFAULT 2,       -- registers of a string
    CONSTRAINT PK_REGISTERS PRIMARY KEY (ID_REGISTER),
    CONSTRAINT FK_REGISTERS_DEVICE FOREIGN KEY (INDEX_DEVICE)
        REFERENCES DEVICES (ID_DEVICE) ON DELETE CASCADE
);

CREATE INDEX IX_REGISTERS_DEVICE_ORDER ON REGISTERS (INDEX_DEVICE, REG_ORDER);

-- No column here may be named INDEX_DEVICE, REG_ID or ID_REGISTER: the
-- regulator query joins it to REGISTERS and names those bare.
CREATE TABLE LISTITEMS (
    ID_LISTITEMS     INTEGER NOT NULL,
    INDEX_REGISTERS  INTEGER NOT NULL,
    ITEM_VALUE       INTEGER NOT NULL,
    DESCRIPTION      VARCHAR(100),
    CONSTRAINT PK_LISTITEMS PRIMARY KEY (ID_LISTITEMS),
    CONSTRAINT FK_LISTITEMS_REGISTER FOREIGN KEY (INDEX_REGISTERS)
        REFERENCES REGISTERS (ID_REGISTER) ON DELETE CASCADE
);

-- SETTYPE: 0 general settings, 1 device memory, 2 data interface,
-- 3 parameters of one measuring channel (its first register is the value).
CREATE TABLE SETS (
    ID_SET        INTEGER NOT NULL,
    INDEX_DEVICE  INTEGER NOT NULL,
    NAME          VARCHAR(50),
    CAPTION       VARCHAR(100),
    SETTYPE       SMALLINT NOT NULL,
    CONSTRAINT PK_SETS PRIMARY KEY (ID_SET),
    CONSTRAINT FK_SETS_DEVICE FOREIGN KEY (INDEX_DEVICE)
        REFERENCES DEVICES (ID_DEVICE) ON DELETE CASCADE
);

-- REGISTER is a Modbus address (REG_ID), not a key, hence no foreign key.
CREATE TABLE REGISTERSET (
    INDEX_SETS  INTEGER NOT NULL,
    ITEM_ORDER  INTEGER NOT NULL,
    REGISTER    INTEGER NOT NULL,
    CONSTRAINT PK_REGISTERSET PRIMARY KEY (INDEX_SETS, ITEM_ORDER),
    CONSTRAINT FK_REGISTERSET_SET FOREIGN KEY (INDEX_SETS)
        REFERENCES SETS (ID_SET) ON DELETE CASCADE
);
