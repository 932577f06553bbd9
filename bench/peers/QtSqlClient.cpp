/*
 * Runs text queries through Qt's QMYSQL driver and reads each value as a QVariant. Connect
 * registers a named connection and creates the one query object that Exec reuses, so Exec needs a
 * successful Connect first. The destructor takes both down again.
 */
#include "QtSqlClient.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace fetchbench {

// An empty name means that Connect never registered a connection, and the destructor then has
// nothing to remove.
struct QtSqlClient::State {
    QString name;
    std::unique_ptr<QSqlQuery> query;
    double numbers = 0;
};

namespace {

// QMYSQL loads as a plugin, which wants an application object.
void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps a reference to argc and the argv pointer, so both are static and live
    // as long as the application object.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}  // namespace

QtSqlClient::QtSqlClient() : FState(std::make_unique<State>()) {}

QtSqlClient::~QtSqlClient() {
    if (FState->name.isEmpty()) return;
    // Qt wants no query or database handle left when a connection is removed. The query goes
    // first, and the temporary handle of the next line is gone before removeDatabase runs.
    FState->query.reset();
    QSqlDatabase::database(FState->name, false).close();
    QSqlDatabase::removeDatabase(FState->name);
}

bool QtSqlClient::Connect(const ServerAddress& address) {
    EnsureApplication();
    static int connections = 0;
    // Qt finds connections by name, so each gets its own: bench1, then bench2.
    FState->name = QStringLiteral("bench%1").arg(++connections);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), FState->name);
    db.setHostName(QString::fromStdString(address.host));
    db.setPort(int(address.port));
    db.setUserName(QString::fromStdString(address.user));
    db.setPassword(QString::fromStdString(address.password));
    db.setDatabaseName(QString::fromStdString(address.database));
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
    if (!db.open()) {
        FError = db.lastError().text().toStdString();
        return false;
    }
    QSqlQuery names(db);
    if (!names.exec(QStringLiteral("SET NAMES utf8"))) {
        FError = names.lastError().text().toStdString();
        return false;
    }
    FState->query = std::make_unique<QSqlQuery>(db);
    return true;
}

bool QtSqlClient::Exec(std::string_view sql, FetchTotals& totals) {
    QSqlQuery& q = *FState->query;
    if (!q.exec(QString::fromUtf8(sql.data(), qsizetype(sql.size())))) {
        FError = q.lastError().text().toStdString();
        return false;
    }
    const int columns = q.record().count();
    double numbers = 0;
    while (q.next()) {
        for (int i = 0; i < columns; ++i) {
            const QVariant value = q.value(i);
            if (value.isNull()) {
                ++totals.nulls;
                continue;
            }
            // As the components side reads its fields: text as text, the rest as numbers.
            const int type = value.typeId();
            // QString::size counts UTF-16 units, so "é" adds 1 here but 2 as UTF-8 bytes.
            if (type == QMetaType::QString)
                totals.bytes += uint64_t(value.toString().size());
            else if (type == QMetaType::Int || type == QMetaType::LongLong)
                numbers += double(value.toLongLong());
            else
                numbers += value.toDouble();
        }
        ++totals.rows;
    }
    FState->numbers += numbers;  // keeps the numeric reads from being dropped
    return true;
}

}  // namespace fetchbench
