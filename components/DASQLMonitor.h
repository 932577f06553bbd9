#pragma once

// The class side of the SQL monitor that components trace through. Without an active
// monitor every notification returns at once; a monitor component overrides the class.

#include "driver/CRAccess.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

class TDAParams;

class TCustomDASQLMonitorClass {
public:
    virtual ~TCustomDASQLMonitorClass() = default;

    virtual bool HasMonitor() const { return false; }
    virtual void DBConnect(platform::TObject* /*connection*/, int& /*messageID*/,
                           bool /*before*/) const {}
    virtual void DBDisconnect(platform::TObject* /*connection*/, int& /*messageID*/,
                              bool /*before*/) const {}
    virtual void DBError(const EDAError& /*e*/) const {}
    virtual void TRStart(platform::TObject* /*obj*/, int& /*messageID*/, bool /*before*/) const {}
    virtual void TRCommit(platform::TObject* /*obj*/, int& /*messageID*/, bool /*before*/) const {}
    virtual void TRRollback(platform::TObject* /*obj*/, int& /*messageID*/, bool /*before*/) const {
    }
    virtual void TRCommitRetaining(platform::TObject* /*obj*/, int& /*messageID*/,
                                   bool /*before*/) const {}
    virtual void TRRollbackRetaining(platform::TObject* /*obj*/, int& /*messageID*/,
                                     bool /*before*/) const {}
    virtual void TRSavepoint(platform::TObject* /*obj*/, const String& /*name*/, int& /*messageID*/,
                             bool /*before*/) const {}
    virtual void TRReleaseSavepoint(platform::TObject* /*obj*/, const String& /*name*/,
                                    int& /*messageID*/, bool /*before*/) const {}
    virtual void TRRollbackToSavepoint(platform::TObject* /*obj*/, const String& /*name*/,
                                       int& /*messageID*/, bool /*before*/) const {}
    // Statements of datasets and commands, before and after; an empty caption is "Execute".
    virtual void SQLPrepare(platform::TObject* /*obj*/, const String& /*sql*/,
                            TDAParams* /*params*/, int& /*messageID*/, bool /*before*/) const {}
    virtual void SQLUnprepare(platform::TObject* /*obj*/, const String& /*sql*/,
                              TDAParams* /*params*/, int& /*messageID*/, bool /*before*/) const {}
    virtual void SQLExecute(platform::TObject* /*obj*/, const String& /*sql*/,
                            TDAParams* /*params*/, const String& /*caption*/, int& /*messageID*/,
                            bool /*before*/) const {}
    virtual void CustomMessage(platform::TObject* /*sender*/, const String& /*msg*/) const {}
    virtual void ObjectDestroyed(platform::TObject* /*sender*/) const {}
};

// The base monitor class: it never has a monitor.
inline const TCustomDASQLMonitorClass& CustomDASQLMonitorClass() {
    static const TCustomDASQLMonitorClass instance;
    return instance;
}

}  // namespace dal
