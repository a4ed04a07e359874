#pragma once

#include <QObject>
#include <QString>

namespace qv::ui {

// Which screen the window shows: the entry card or the tabs, and the selected tab.
class StudioNavigation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool admitted READ admitted WRITE setAdmitted NOTIFY changed)
    Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY changed)
public:
    using QObject::QObject;
    bool admitted() const { return admitted_; }
    const QString& selectedTab() const { return selectedTab_; }
    void setAdmitted(bool v) {
        if (v == admitted_) return;
        admitted_ = v;
        emit changed();
    }
    void setSelectedTab(const QString& tab) {
        if (tab == selectedTab_) return;
        selectedTab_ = tab;
        emit changed();
    }

signals:
    void changed();

private:
    bool admitted_ = false;
    QString selectedTab_ = "Ingressi audio";
};

} // namespace qv::ui
