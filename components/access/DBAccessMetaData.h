#pragma once

// The metadata dataset: a read-only dataset of the catalogue (tables, columns, indexes,
// procedures and the other kinds the driver offers). It runs no SQL of its own: on open it
// asks the driver metadata object of its connection for a record store of the chosen kind
// and restrictions and serves that store, which stays the driver object's.

#include <memory>

#include "components/access/DBAccess.h"
#include "driver/CRAccess.h"
#include "foundation/MemDS.h"
#include "platform/Lists.h"
#include "platform/Text.h"

namespace dal {

class TDAMetaData : public TMemDataSet {
    PLATFORM_CLASS(TDAMetaData, TMemDataSet)

    explicit TDAMetaData(platform::TComponent* owner);
    ~TDAMetaData() override;
    void BeforeDestruction() override;

    // The kinds the connection's driver answers, and the restriction names of one kind.
    void GetMetaDataKinds(platform::TStrings* list);
    void GetRestrictions(platform::TStrings* list, const String& metaDataKind);

    TCustomDAConnection* GetConnection() const { return FConnection; }
    // The session's: names and texts are the bytes the session sent.
    unsigned TextCodePage() const override;
    // Closes (unless reading) and leaves the old connection; registers with the new one.
    void SetConnection(TCustomDAConnection* value);
    const String& GetMetaDataKind() const { return FMetaDataKind; }
    // A different kind closes the dataset unless it is being read.
    void SetMetaDataKind(const String& value);
    // Lines "name=value" with the names the driver lists; any change closes the dataset
    // unless it is being read.
    platform::TStrings* GetRestrictions() const { return FRestrictions.get(); }
    void SetRestrictions(const platform::TStrings* value) { FRestrictions->Assign(value); }
    bool GetDesignCreate() const { return FDesignCreate; }

    // Null without a connection; with several transactions the own one when set, else the
    // connection's.
    virtual TDATransaction* UsedTransaction() const;
    virtual TDATransaction* GetTransaction() const { return FTransaction; }
    virtual void SetTransaction(TDATransaction* value);

protected:
    // One use of the connection (and of its transaction with several) for the open.
    virtual void BeginConnection();
    virtual void EndConnection();

    void ActivateCursor(bool infoQuery) override;
    void OpenData() override;
    void DeactivateCursor() override;
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

    // The driver metadata object of the connection's driver class, made anew when the class
    // changed.
    void CheckIMetaData();

    TCustomDAConnection* FConnection = nullptr;  // not owned; cleared when the connection goes
    TDATransaction* FTransaction = nullptr;      // not owned; cleared when it goes
    String FMetaDataKind;
    std::unique_ptr<platform::TStringList> FRestrictions;
    std::unique_ptr<TCRMetaData> FIMetaData;
    bool FDesignCreate = false;
    friend class TDBAccessUtils;

private:
    void ConnectChanged(bool connecting);
    // The driver object keeps the driver connection of its last request: it goes with the
    // connection (or the session) it read from.
    void DropIMetaData();
    void RestrictionsChanged();
    // Leaves the connection without calling it back: it is going away.
    void ForgetConnection();
    // The driver transaction the catalogue is read in.
    TCRTransaction* UsedITransaction() const;
    // Takes (gain) or gives back the used transaction of a connection with several.
    void HoldTransaction(bool gain);
    bool IsMultipleTransactions() const;

    bool fInDriverRequest = false;   // FIMetaData is answering a request
    bool fDropAfterRequest = false;  // and is dropped once it has
};

}  // namespace dal
