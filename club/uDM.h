#pragma once

// The data module: the program's one connection and every table component the windows read
// and write through, with their filters, orders, master/detail links and persistent fields.

#include "components/mysql/ZoViridi.h"
#include "platform/DataSet.h"
#include "platform/Objects.h"

namespace club {

using platform::String;

// Where the connection's installation settings come from.
struct TConnectionSettings {
    String Server = u"localhost";
    int Port = 3306;
    String Database = u"quorvant_clubs_db";
    String Username = u"quorvant_user";
    String Password;           // plain, when the file gives "Password"
    String EncryptedPassword;  // the connection's "EncryptedPassword" entry, when given
};

// The settings file: `--config FILE` when given, else $XDG_CONFIG_HOME/quorvantis/
// quorvantis.ini ($HOME/.config when XDG_CONFIG_HOME is unset). "--config" without a file
// name raises.
String SettingsFilePath(int argc, const char* const* argv);
// Section [Connection] of the file; a missing file raises "Settings file not found: <path>".
TConnectionSettings ReadConnectionSettings(const String& fileName);
// "User.ini" lives beside the settings file: an installed program's folder is not writable.
String UserIniPath(const String& settingsFile);

class Tdm : public platform::TComponent {
    PLATFORM_CLASS(Tdm, platform::TComponent)

    // Creates and loads the module: the connection connects and the stored-active tables open
    // (an error there leaves the constructor), then DataModuleCreate opens the others.
    Tdm(platform::TComponent* owner, const TConnectionSettings& settings);
    ~Tdm() override;

    // Opens every table component in component order; the first error goes to the
    // application's handler and the rest stay closed.
    void DataModuleCreate(platform::TObject* sender);
    void QuorvantisConnectionLost(platform::TObject* sender, platform::TComponent* component,
                                  dal::TConnLostCause connLostCause, dal::TRetryMode& retryMode);

    dal::TMyConnection* Quorvantis;  // owned by the module, like everything below

    dal::TMyTable* tblMaster;
    dal::TMyTable* tblUsers;
    dal::TMyTable* tblMemMast;
    dal::TMyTable* tblSubsMem;
    dal::TMyTable* tblClubs;
    dal::TMyTable* tblMemRaceNo;
    dal::TMyTable* tblSubs;
    dal::TMyTable* tblMembers;
    dal::TMyTable* tblRaceClasses;
    dal::TMyTable* tblRaceClassesClub;
    dal::TMyTable* tblBikesMem;
    dal::TMyTable* tblBikes;
    dal::TMyTable* tblSeries;
    dal::TMyTable* tblEvents;
    dal::TMyTable* tblSeriesClub;
    dal::TMyTable* tblEventsSeries;
    dal::TMyTable* tblFees;
    dal::TMyTable* tblFeesClubMem;
    dal::TMyTable* tblBikeMake;
    dal::TMyTable* tblMemEmail;
    dal::TMyTable* tblTransponders;
    dal::TMyTable* tblEventsYearClub;
    dal::TMyTable* tblClubNames;
    dal::TMyTable* tblFeesEvent;
    dal::TMyTable* tblIncidentMem;
    dal::TMyTable* tblIncident;

    platform::TDataSource* dsMaster;
    platform::TDataSource* dsUsers;
    platform::TDataSource* dsMemMast;
    platform::TDataSource* dsSubsMem;
    platform::TDataSource* dsClubs;
    platform::TDataSource* dsMemRaceNo;
    platform::TDataSource* dsSubs;
    platform::TDataSource* dsMembers;
    platform::TDataSource* dsRaceClasses;
    platform::TDataSource* dsRaceClassesClub;
    platform::TDataSource* dsBikesMem;
    platform::TDataSource* dsBikes;
    dal::TMyDataSource* dsSeries;
    dal::TMyDataSource* dsEvents;
    dal::TMyDataSource* dsSeriesClub;
    dal::TMyDataSource* dsEventsSeries;
    dal::TMyDataSource* dsFees;
    dal::TMyDataSource* dsFeesClubMem;
    platform::TDataSource* dsBikeMake;
    platform::TDataSource* dsMemEmail;
    platform::TDataSource* dsTransponders;
    platform::TDataSource* dsEventsYearClub;
    platform::TDataSource* dsClubNames;
    platform::TDataSource* dsFeesEvent;
    platform::TDataSource* dsIncidentMem;
    platform::TDataSource* dsIncident;
};

// The program's one instance; null outside a run.
extern Tdm* dm;

}  // namespace club
