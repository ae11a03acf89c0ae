-- Device type 4201 "TT-2 transmitter": a small Modbus TCP instrument with
-- three measuring channels, written as a plant writes the description of
-- one of its own instruments. Load it into the program's description
-- database (with the program closed):
--
--   build/bin/zavdb --script build/bin/Data/Descriptors.fdb examples/tcp-transmitter/descriptors.sql
--
-- The instrument's holding registers:
--     0  type id, 4201 (read-only)        10  temperature, 0.1 °C, signed
--     1  Modbus unit address              11  temperature upper limit, 0.1 °C
--     2  averaging (0 off, 1 1 s, 2 10 s) 20  pressure, 0.01 bar
--                                         30  pump (0 stopped, 1 running)
--
-- Keys (ID_REGISTER, ID_SET, ID_LISTITEMS) must be unique in the whole
-- database, across all types: here the type id times 100 plus a number.
-- Texts may be in any language; they are shown as written.

-- The type: its id is what the instrument answers in holding register 0.
INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN)
VALUES (4201, 'TT-2 transmitter', 0, 0);

-- Every register the program may read or write. STOREDTYPE (16 bits):
-- 0 unsigned and scaled, 1 unsigned, never scaled, 2 signed and scaled,
-- 3 a value from a list. DIVIDER scales (215 / 10 = 21.5). ACCSESS 1:
-- read-only, 0: the parameter editor may write it.
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420101, 4201, 1, 0, 1, 1, 'Device type', 1, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420102, 4201, 2, 1, 1, 1, 'Unit address', 0, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420103, 4201, 3, 2, 3, 1, 'Averaging', 0, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420110, 4201, 10, 10, 2, 10, 'Temperature, °C', 1, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420111, 4201, 11, 11, 2, 10, 'Temperature upper limit, °C', 0, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420120, 4201, 20, 20, 0, 100, 'Pressure, bar', 1, 1);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, DESCRIPTION, ACCSESS, SIZE)
VALUES (420130, 4201, 30, 30, 3, 1, 'Pump', 1, 1);

-- The named values of the list registers (STOREDTYPE 3).
INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES (420101, 420103, 0, 'Off');
INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES (420102, 420103, 1, '1 s');
INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES (420103, 420103, 2, '10 s');
INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES (420104, 420130, 0, 'Stopped');
INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES (420105, 420130, 1, 'Running');

-- Register groups. SETTYPE 0: general settings, 2: data interface, 3: one
-- measuring channel each, named by NAME; the channel's value is the first
-- register of its set, the others are its parameters.
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (420101, 4201, 'General', 'General settings', 0);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (420102, 4201, 'Interface', 'Modbus TCP', 2);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (420103, 4201, 'Temperature', 'Channel 1', 3);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (420104, 4201, 'Pressure', 'Channel 2', 3);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (420105, 4201, 'Pump', 'Channel 3', 3);

-- Which registers each set holds, in order. REGISTER is the Modbus address.
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420101, 1, 0);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420101, 2, 2);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420102, 1, 1);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420103, 1, 10);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420103, 2, 11);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420104, 1, 20);
INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (420105, 1, 30);
