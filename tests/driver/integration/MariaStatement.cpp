/*
 * Runs one prepared statement over a connection of its own and returns its rows as text. Control
 * goes straight through connecting, preparing, checking the placeholder count, binding, executing
 * and fetching, and the first step that fails returns the client's message. The handles sit in
 * unique_ptrs declared in the order they are acquired, so on each return path the result metadata
 * goes first, then the statement, then the connection it depends on.
 */
#include "MariaStatement.h"

#include <mysql.h>

#include <algorithm>
#include <memory>

namespace mariastatement {

namespace {

struct ConnectionCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StatementCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

Outcome Failed(std::string error) {
    Outcome out;
    out.error = std::move(error);
    return out;
}

}  // namespace

Outcome Execute(const Server& server, const std::string& sql, const std::vector<Value>& values) {
    std::unique_ptr<MYSQL, ConnectionCloser> m(mysql_init(nullptr));
    // In seconds, for connecting and for each read, so that an unresponsive server fails the test
    // instead of hanging it.
    unsigned timeout = 10;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
    // Must be set before connecting; it makes the session exchange text as UTF-8, which is how
    // callers supply it.
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m.get(), server.host.c_str(), server.user.c_str(),
                            server.password.c_str(), server.database.c_str(), unsigned(server.port),
                            nullptr, 0))
        return Failed(mysql_error(m.get()));

    std::unique_ptr<MYSQL_STMT, StatementCloser> stmt(mysql_stmt_init(m.get()));
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
        return Failed(mysql_stmt_error(stmt.get()));

    Outcome out;
    out.parameterCount = mysql_stmt_param_count(stmt.get());
    // Checked before binding because the client library reads one MYSQL_BIND per placeholder: an
    // array that is too short would be read past its end.
    if (out.parameterCount != values.size())
        return Failed("the server counted " + std::to_string(out.parameterCount) +
                      " placeholders for " + std::to_string(values.size()) + " values");

    // The vectors start zeroed and keep their size, because each bind points into nulls and
    // lengths until the statement has executed.
    std::vector<MYSQL_BIND> binds(values.size());
    std::vector<my_bool> nulls(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        const Value& v = values[i];
        nulls[i] = v.kind == Value::Null;
        b.is_null = &nulls[i];
        if (v.kind == Value::Integer) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<long long*>(&v.integer);
        } else {
            b.buffer_type = v.kind == Value::Null ? MYSQL_TYPE_NULL : MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.text.data());
            lengths[i] = v.text.size();
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        }
    }
    // Without parameters there is nothing to bind, and data() of an empty vector may be null.
    if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0)
        return Failed(mysql_stmt_error(stmt.get()));
    if (mysql_stmt_execute(stmt.get()) != 0) return Failed(mysql_stmt_error(stmt.get()));

    // There is no metadata for a statement without a result set, such as an INSERT; it succeeds
    // with no rows.
    std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
    if (meta) {
        const unsigned columns = mysql_num_fields(meta.get());
        constexpr size_t ColumnRoom = 1024;
        std::vector<std::vector<char>> buffers(columns, std::vector<char>(ColumnRoom));
        std::vector<MYSQL_BIND> results(columns);
        std::vector<my_bool> resultNulls(columns);
        std::vector<unsigned long> resultLengths(columns);
        for (unsigned c = 0; c < columns; ++c) {
            // Asking for strings makes the client convert numbers too, so 42 arrives as "42".
            results[c].buffer_type = MYSQL_TYPE_STRING;
            results[c].buffer = buffers[c].data();
            results[c].buffer_length = ColumnRoom;
            results[c].is_null = &resultNulls[c];
            results[c].length = &resultLengths[c];
        }
        if (mysql_stmt_bind_result(stmt.get(), results.data()) != 0)
            return Failed(mysql_stmt_error(stmt.get()));
        for (int status; (status = mysql_stmt_fetch(stmt.get())) != MYSQL_NO_DATA;) {
            // 1 is the error status. A truncated row has another status and is kept: resultLengths
            // then holds the full length, so a value of 3000 bytes is cut to the 1024 that the
            // buffer received.
            if (status == 1) return Failed(mysql_stmt_error(stmt.get()));
            Row row;
            for (unsigned c = 0; c < columns; ++c) {
                if (resultNulls[c])
                    row.push_back(std::nullopt);
                else
                    row.push_back(std::string(buffers[c].data(),
                                              std::min<size_t>(resultLengths[c], ColumnRoom)));
            }
            out.rows.push_back(std::move(row));
        }
    }
    out.ok = true;
    return out;
}

}  // namespace mariastatement
