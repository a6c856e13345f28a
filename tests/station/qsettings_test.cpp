// The settings file between the two windows: what Qt's QSettings writes in its INI format is
// read here as written, and what is written here QSettings reads as written.

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include "settings_file.h"
#include "test_support.h"

namespace kisshex::station {
namespace {

using test::TempDir;

// Every field away from its default, with what the format gives a meaning.
SettingsKeys unusualKeys() {
    StationSettings s;
    s.source = SourceKind::Agw;
    s.address = "[::1]:8010";
    s.serial.device = "/dev/serial/by-id/usb-TNC, rev 2";
    s.tncInit = "\\r\\rKISS ON\\r\\x1b";
    s.folder = " /home/op/passes;#1 = \"best\" ";
    s.name = "@pass";
    s.servers = {{"https://u:p@db.example/api/telemetry/?a=1&b=2", true},
                 {"http://127.0.0.1:8080/", false}};
    s.callsign = "DL0ABC / \xC3\x9Cmlaut";
    s.latitude = "49.73145N";
    s.longitude = "-8.95564";
    s.noradId = "43880";
    s.noradRules = {std::get<submit::NoradRule>(submit::parseNoradRule("DP0ABC-2=100"))};
    s.ledger = "C:\\x41";
    SettingsKeys keys = keysOf(s);
    keys["station/controls"] = std::string("\x01") + "A\t\x1b" + "f9";
    keys["station/spaces"] = "  ";
    keys["station/at"] = "@@two";
    return keys;
}

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

TEST(QSettingsFile, WhatQtWritesIsReadAsWritten) {
    TempDir dir;
    const std::string path = dir / "station.ini";
    const SettingsKeys keys = unusualKeys();
    {
        QSettings qt(q(path), QSettings::IniFormat);
        for (const auto& [key, value] : keys)
            qt.setValue(q(key), q(value));
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    std::string error;
    const auto read = ini::parse(test::readFile(path), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, keys) << test::readFile(path);
}

TEST(QSettingsFile, WhatIsWrittenHereQtReadsAsWritten) {
    TempDir dir;
    const std::string path = dir / "station.ini";
    const SettingsKeys keys = unusualKeys();
    test::writeFile(path, ini::text(keys));
    QSettings qt(q(path), QSettings::IniFormat);
    ASSERT_EQ(qt.status(), QSettings::NoError);
    QStringList expectedKeys;
    for (const auto& [key, value] : keys) {
        expectedKeys << q(key);
        const QVariant got = qt.value(q(key));
        EXPECT_EQ(got.typeId(), QMetaType::QString) << key;
        EXPECT_EQ(got.toString().toStdString(), value) << key;
    }
    QStringList allKeys = qt.allKeys();
    allKeys.sort();
    expectedKeys.sort();
    EXPECT_EQ(allKeys, expectedKeys);
}

} // namespace
} // namespace kisshex::station
