/*
 * Records what the link publishes for admission and supplies a platform.json at a chosen path.
 * RecordingAdmission keeps the latest value of each field in a public member, and it also logs
 * every busy flag and message in call order. ResourceDir owns a temporary directory, and its
 * locator resolves to the file written there.
 */
#pragma once

// The link's published admission fields as a plain record, and a resource directory with a chosen
// platform.json.

#include "link/PlatformService.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace qv::testing {

class RecordingAdmission : public AdmissionModel {
public:
    bool busy() const override { return busy_; }
    // Appends on every call, repeated values included, so tests can check the order in which busy
    // was raised and lowered.
    void setBusy(bool b) override {
        busy_ = b;
        busyChanges.push_back(b);
    }
    bool sessionActive() const override { return active; }
    QString meetingCode() const override { return code; }
    void setMeetingCode(const QString& c) override { code = c; }
    void setMeetingTitle(const QString& t) override { title = t; }
    void setLanguages(const std::vector<Language>& l) override { languages = l; }
    void setMessage(const QString& m) override {
        message = m;
        messages.push_back(m);
    }

    bool busy_ = false;
    bool active = false;
    QString code;
    QString title;
    std::vector<Language> languages;
    QString message;
    std::vector<QString> messages;
    std::vector<bool> busyChanges;
};

class ResourceDir {
public:
    explicit ResourceDir(const std::string& platformJson) {
        // Writes to the path the locator derives from the temporary directory, so each ResourceDir
        // has its own file, removed along with the directory.
        QFile f(locator().platformResource());
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(platformJson));
    }
    // Splices apiURL in without escaping, so the argument must hold no quotes or backslashes for
    // the result to stay valid JSON.
    static std::string platformFor(const std::string& apiURL) {
        return R"({"apiURL":")" + apiURL + R"(","consoleURL":"http://127.0.0.1/console"})";
    }
    ResourceLocator locator() const { return ResourceLocator(dir_.path()); }

private:
    QTemporaryDir dir_;
};

inline const char* assembleaAnswer =
    R"({"meeting":{"title":"Assemblea","languages":[{"code":"en","label":"English"},{"code":"fr","label":"Français"}],"externalAudioVersion":1}})";

} // namespace qv::testing
