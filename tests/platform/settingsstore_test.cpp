/*
 * Tests SettingsStore, which keeps typed values (string, integer, binary) in
 * $XDG_CONFIG_HOME/KOX/KOX.conf. Each test points that variable at a fresh temporary folder.
 * Reading an absent key must not create the file, and values must keep their kind across
 * reopening. Reading a value as another kind throws KoxError with a fixed message. webServer and
 * chatServer have defaults and follow values written to the store.
 */
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    testsupport::TempFolder config;
};

TEST_F(SettingsStoreTest, MissingKeyIsNotCreatedByReading)
{
    // A store built without the argument, as here, must not create the file just by reading.
    const SettingsStore store;
    EXPECT_FALSE(store.keyExists());
    EXPECT_FALSE(store.valueExists("GTA Path"));
    EXPECT_FALSE(QFile::exists(SettingsStore::filePath()));
}

TEST_F(SettingsStoreTest, ValuesKeepTheirKindAcrossReopening)
{
    {
        SettingsStore store(true);
        store.writeString("GTA Path", "/games/vice city");
        store.writeInteger("Use Proxy", 1);
        // "0" written as a string stays a string, even though it looks like a number.
        store.writeString("Proxy port", "0");
        // A NUL, 0xFF, a newline and '=' are bytes that a text file format could alter.
        store.writeBinary("Proxy Password", QByteArray("\x00\x01\xff\n=", 5));
        store.writeString("Chat nick", "a=b\\c\nd");
    }
    EXPECT_EQ(SettingsStore::filePath(), config.path() + "/KOX/KOX.conf");
    const SettingsStore store;
    EXPECT_EQ(store.kind("GTA Path"), SettingsStore::Kind::String);
    EXPECT_EQ(store.readString("GTA Path"), "/games/vice city");
    EXPECT_EQ(store.kind("Use Proxy"), SettingsStore::Kind::Integer);
    EXPECT_EQ(store.readInteger("Use Proxy"), 1);
    EXPECT_EQ(store.kind("Proxy port"), SettingsStore::Kind::String);
    EXPECT_EQ(store.readBinary("Proxy Password"), QByteArray("\x00\x01\xff\n=", 5));
    EXPECT_EQ(store.readString("Chat nick"), "a=b\\c\nd");
}

TEST_F(SettingsStoreTest, ReadingAnotherKindFailsWithTheRegistryText)
{
    // The temporary store writes the value and is gone by the end of the statement.
    SettingsStore(true).writeString("Search show validated", "1");
    const SettingsStore store;
    try {
        // The string "1" is not read as an integer.
        store.readInteger("Search show validated");
        FAIL() << "no error";
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), "Invalid data type for 'Search show validated'");
    }
    EXPECT_THROW(store.readBinary("Search show validated"), KoxError);
}

TEST_F(SettingsStoreTest, ServerAddressesHaveDefaultsAndCanBeSet)
{
    EXPECT_FALSE(SettingsStore::webServer().isEmpty());
    EXPECT_FALSE(SettingsStore::chatServer().isEmpty());
    SettingsStore store(true);
    store.writeString("Web Server", "http://127.0.0.1:9/");
    store.writeString("Chat Server", "127.0.0.1");
    // The trailing '/' of the written web address is dropped.
    EXPECT_EQ(SettingsStore::webServer(), "http://127.0.0.1:9");
    EXPECT_EQ(SettingsStore::chatServer(), "127.0.0.1");
}
