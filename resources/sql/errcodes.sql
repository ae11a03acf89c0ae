-- Texts of every code the program writes to ERRORS_LOG (and of 32765, the
-- no-answer alarm, which is only announced). DESCRIPTION holds the Russian
-- text for the error report.

INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32752, 'Выключен', 'Выключен', 'Вимкнено', 'Switched off');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32753, 'Ошибка прибора Err.1', 'Ошибка прибора Err.1', 'Помилка приладу Err.1', 'Device error Err.1');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32754, 'Ошибка прибора Err.2', 'Ошибка прибора Err.2', 'Помилка приладу Err.2', 'Device error Err.2');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32755, 'Ошибка прибора Err.3', 'Ошибка прибора Err.3', 'Помилка приладу Err.3', 'Device error Err.3');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32756, 'Ошибка прибора Err.4', 'Ошибка прибора Err.4', 'Помилка приладу Err.4', 'Device error Err.4');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32757, 'Ошибка прибора Err.5', 'Ошибка прибора Err.5', 'Помилка приладу Err.5', 'Device error Err.5');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32758, 'Ошибка прибора Err.6', 'Ошибка прибора Err.6', 'Помилка приладу Err.6', 'Device error Err.6');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32759, 'Ошибка прибора Err.7', 'Ошибка прибора Err.7', 'Помилка приладу Err.7', 'Device error Err.7');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32760, 'Ошибка прибора Err.8', 'Ошибка прибора Err.8', 'Помилка приладу Err.8', 'Device error Err.8');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32761, 'Ошибка прибора Err.9', 'Ошибка прибора Err.9', 'Помилка приладу Err.9', 'Device error Err.9');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32762, 'Ошибка прибора Err.10', 'Ошибка прибора Err.10', 'Помилка приладу Err.10', 'Device error Err.10');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32763, 'Выход за нижнюю границу', 'Выход за нижнюю границу', 'Вихід за нижню межу', 'Below the lower limit');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32764, 'Выход за верхнюю границу', 'Выход за верхнюю границу', 'Вихід за верхню межу', 'Above the upper limit');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32765, 'Прибор не отвечает', 'Прибор не отвечает', 'Прилад не відповідає', 'No answer from the device');
INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION, DESCRIPTION_RU, DESCRIPTION_UA, DESCRIPTION_EN)
VALUES (32767, 'Ошибка прибора в файле данных (Er.0)', 'Ошибка прибора в файле данных (Er.0)', 'Помилка приладу у файлі даних (Er.0)', 'Device error in the data file (Er.0)');
