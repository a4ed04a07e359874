/*
 * Tests for JsonFilePreferenceStore, a key-to-string store kept as one JSON object file; each test
 * works in its own temporary folder. They cover a missing file and missing parent folders, two
 * stores sharing one file, unparseable contents, values that are not strings, writes that fail and
 * leave stored values unchanged, and paths that cannot be read and so are never overwritten. The
 * permission cases are skipped for root, which ignores mode bits.
 */
#include "platform/store/JsonFilePreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

class JsonFilePreferenceStoreTest : public ::testing::Test {
protected:
    // Paths under the fixture's folder, which is removed with the fixture.
    QString file(const char* name = "prefs.json") const { return dir.path() + "/" + name; }
    void writeRaw(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // ASSERT in a void helper ends only the helper, not the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readRaw(const QString& path) {
        QFile f(path);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QTemporaryDir dir;
};

TEST_F(JsonFilePreferenceStoreTest, MissingFileReadsEmptyAndWritesCreateIt) {
    // Neither nested nor folder exists yet, so the first write must create both.
    JsonFilePreferenceStore store(dir.path() + "/nested/folder/prefs.json");
    EXPECT_FALSE(store.get("zrv.routing.v1"));
    ASSERT_TRUE(store.set("zrv.routing.v1", "{\"routes\":[]}"));
    // Non-ASCII values must round-trip through the file unchanged.
    ASSERT_TRUE(store.setAll({{"a", "1"}, {"b", "città ’…"}}));
    EXPECT_EQ(store.get("zrv.routing.v1"), "{\"routes\":[]}");
    EXPECT_EQ(store.get("b"), "città ’…");

    // A second store on the same file sees the values and keeps them on its own writes.
    JsonFilePreferenceStore other(store.path());
    ASSERT_TRUE(other.set("zrv.video.camera", "cam"));
    // The first store sees the second's write, so get reads the file rather than a copy taken at
    // construction.
    EXPECT_EQ(store.get("a"), "1");
    EXPECT_EQ(store.get("zrv.video.camera"), "cam");
    // The second store's write kept the key the first one wrote, so writes merge into the file's
    // contents.
    EXPECT_EQ(other.get("zrv.routing.v1"), "{\"routes\":[]}");
}

TEST_F(JsonFilePreferenceStoreTest, UnparseableFileReadsEmptyAndIsRewrittenWhole) {
    // Broken syntax, a top-level array, a bare string, and bytes that are not valid UTF-8.
    for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\"text\""),
                                 QByteArray("\xff\xfe{}")}) {
        SCOPED_TRACE(bad.toStdString());
        writeRaw(file(), bad);
        JsonFilePreferenceStore store(file());
        EXPECT_FALSE(store.get("x"));
        ASSERT_TRUE(store.set("x", "1"));
        // Exact bytes: compact JSON holding only the new key, with the bad contents discarded.
        EXPECT_EQ(readRaw(file()), QByteArray("{\"x\":\"1\"}"));
    }
}

TEST_F(JsonFilePreferenceStoreTest, NonTextValuesReadAsMissing) {
    // Numbers, objects and null are not returned as text; only string values are.
    writeRaw(file(), R"({"n":3,"s":"ok","o":{"a":1},"z":null})");
    JsonFilePreferenceStore store(file());
    EXPECT_FALSE(store.get("n"));
    EXPECT_FALSE(store.get("o"));
    EXPECT_FALSE(store.get("z"));
    EXPECT_EQ(store.get("s"), "ok");
}

TEST_F(JsonFilePreferenceStoreTest, FailedWriteReportsAndKeepsWhatWasStored) {
    JsonFilePreferenceStore store(file());
    ASSERT_TRUE(store.set("zrv.routing.v1", "old"));

    // Invalid UTF-8 cannot be written: reported, nothing changes.
    EXPECT_FALSE(store.setAll({{"zrv.routing.v1", "new"}, {"bad", std::string("\xc3\x28")}}));
    EXPECT_EQ(store.get("zrv.routing.v1"), "old");
    EXPECT_FALSE(store.get("bad"));

    // A parent that is a regular file: the folder cannot be made.
    writeRaw(file("plain"), "x");
    JsonFilePreferenceStore blocked(file("plain") + "/prefs.json");
    EXPECT_FALSE(blocked.set("zrv.routing.v1", "new"));
    EXPECT_FALSE(blocked.get("zrv.routing.v1"));

    // Root bypasses mode bits, so this case cannot fail for it.
    if (geteuid() != 0) {
        // A folder that refuses new files: the atomic write cannot even start.
        ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
        EXPECT_FALSE(store.set("zrv.routing.v1", "new"));
        // Restored before the read, and so QTemporaryDir can clean up.
        ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0700), 0);
        EXPECT_EQ(store.get("zrv.routing.v1"), "old");
    }
}

TEST_F(JsonFilePreferenceStoreTest, UnreadableFileIsNeverOverwritten) {
    // A path that exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(file("folder")));
    // A folder at the file's path reads as empty, refuses writes, and is left a folder.
    JsonFilePreferenceStore onFolder(file("folder"));
    EXPECT_FALSE(onFolder.get("x"));
    EXPECT_FALSE(onFolder.set("x", "1"));
    EXPECT_TRUE(QFileInfo(file("folder")).isDir());

    if (geteuid() == 0)
        return; // root reads every file
    JsonFilePreferenceStore store(file());
    ASSERT_TRUE(store.set("keep", "me"));
    // Mode 0200 leaves the file writable but unreadable; the store must refuse to write, since it
    // could not merge the existing contents.
    ASSERT_EQ(chmod(file().toLocal8Bit().constData(), 0200), 0);
    EXPECT_FALSE(store.get("keep"));
    EXPECT_FALSE(store.set("other", "x"));
    ASSERT_EQ(chmod(file().toLocal8Bit().constData(), 0600), 0);
    // After restoring the mode, the old value is intact and the refused one never landed.
    EXPECT_EQ(store.get("keep"), "me");
    EXPECT_FALSE(store.get("other"));
}

TEST_F(JsonFilePreferenceStoreTest, DefaultPathIsInTheApplicationConfigFolder) {
    int argc = 1;
    char name[] = "prefs-test";
    char* argv[] = {name, nullptr};
    // QStandardPaths needs an application object to build the per-application folder; this one
    // lives only for the test.
    QCoreApplication app(argc, argv);
    // The application name becomes the last folder component of the config location.
    QCoreApplication::setApplicationName("QuorvelStudioTest");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(JsonFilePreferenceStore::defaultPath(), folder + "/preferences.json");
}

} // namespace
} // namespace qv
