#pragma once

// What the server-independent layers ask about a SQL dialect: identifier quotes and case,
// when a name must be quoted, how a dotted object name splits and a user's name is
// normalised, how a text literal is written, and which tables and columns a SELECT names.
// Also the table list of a query with lookup by name and alias, and its parsed select list.
// Each driver connection holds a dialect object; one without a lexer serves code that has
// no command at hand (DefaultSQLInfo).

#include <cstdint>
#include <vector>

#include "foundation/CRParser.h"
#include "foundation/CRTypes.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

enum TIdentCase { icUpper, icLower, icMixed, icMixedCaseSensitive };

// The parts of a dotted object name; parts keep their quote characters.
struct TSQLObjectInfo {
    String Name;
    String Schema;
    String Catalog;
    String DBLink;
    String Synonym;
    uint8_t Flag = 0;
};
using TSQLObjectsInfo = std::vector<TSQLObjectInfo>;

// A keyword code that some dialects put in front of a table name in a FROM list.
constexpr int lxTableNamePrefix = 133;

class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TCRColumnsInfo;

// A dialect class as a value: its identity and its constructor.
struct TSQLInfoClass {
    const platform::TClassInfo* Info;
    TSQLInfo* (*Create)(const TSQLParserClass* parserClass);
};

template <class T>
TSQLInfoClass SQLInfoClassOf() {
    return {T::StaticClassInfo(),
            [](const TSQLParserClass* parserClass) -> TSQLInfo* { return new T(parserClass); }};
}

// The class of the items of a table list.
struct TTableInfoClass {
    const platform::TClassInfo* Info;
    TCRTableInfo* (*Create)(TCRTablesInfo* owner);
};

template <class T>
TTableInfoClass TableInfoClassOf() {
    return {T::StaticClassInfo(),
            [](TCRTablesInfo* owner) -> TCRTableInfo* { return new T(owner); }};
}

// The base dialect: double quotes, mixed case. A descendant that overrides one overload of
// Quote, NormalizeName or SplitObjectName brings the others back with a using-declaration.
class TSQLInfo : public platform::TObject {
    PLATFORM_CLASS(TSQLInfo, platform::TObject)

    // Without a lexer class the object quotes and normalises names but parses nothing.
    explicit TSQLInfo(const TSQLParserClass* parserClass);

    const TSQLParserClass* GetParserClass() const { return FParserClass; }

    virtual char16_t LeftQuote() const { return u'"'; }
    virtual char16_t RightQuote() const { return u'"'; }
    virtual TIdentCase IdentCase() const { return icMixed; }
    virtual bool ParamQuoteAllowed() const { return true; }
    virtual char16_t ProcedureOverloadSeparator() const { return u':'; }
    virtual bool IsCursorSQLType(int /*code*/) const { return false; }
    virtual bool DetectReturningSQLType() const { return false; }

    // Value unchanged when it is already quoted, else between leftQ and rightQ.
    virtual String Quote(const String& value, char16_t leftQ, char16_t rightQ) const;
    String Quote(const String& value) const { return Quote(value, LeftQuote(), RightQuote()); }
    String QuoteIfNeed(const String& value) const;
    // A name as the server gave it, between the dialect's quotes with its right quotes
    // doubled: one that merely starts and ends with quote characters is not taken as quoted.
    String QuoteRawName(const String& value) const;
    virtual String UnQuote(const String& value) const;
    virtual bool IsQuoted(const String& value) const;
    virtual bool QuotesNeeded(const String& value) const;

    // Every dotted part on its own: case-folded by IdentCase unless quoted or quoteNames;
    // quoted with quoteNames, unquoted with unQuoteNames or when it needs no quotes.
    virtual String NormalizeName(const String& value, bool quoteNames = false,
                                 bool unQuoteNames = false) const;
    virtual String NormalizeName(const String& value, char16_t leftQ, char16_t rightQ,
                                 bool quoteNames, bool unQuoteNames) const;
    // The last part is Name, the one before Schema, the one before that Catalog.
    virtual void SplitObjectName(const String& name, TSQLObjectInfo& info) const;

    // The tables of a SELECT's FROM list, added unless already listed with that alias.
    virtual void ParseTablesInfo(const String& sql, TCRTablesInfo* tablesInfo) const;
    // The aliases, normalised, of the derived tables (bracketed queries) in that list, and of
    // its references to the statement's common-table expressions (their names when they
    // have no alias): none of these is a table a statement could write to.
    std::vector<String> ParseDerivedTables(const String& sql) const;
    // The SELECT's columns, appended to the list.
    virtual void ParseColumnsInfo(const String& sql, TCRColumnsInfo* columnsInfo) const;

    virtual String NamesFromList(const platform::TStrings* list, bool normalizedName,
                                 const String& delimiter) const;
    // Replaces the list's lines with the names of a ',' or ';' separated text.
    virtual void NamesToList(const String& value, platform::TStrings* list,
                             bool normalizedName) const;

    // A text literal: between single quotes, inner ones doubled.
    String ToStringConst(const String& value) const;

protected:
    // Called with the token after a column name (code, lexem); may read further tokens.
    virtual void ParseExtendedColumnName(TSQLParser& parser, int& code, String& lexem) const;
    virtual bool FirstCharNeedsQuotes(char16_t ch, TIdentCase identCase) const;
    virtual bool NextCharNeedsQuotes(char16_t ch, TIdentCase identCase) const;
    virtual bool AllowAsBeforeTableAlias() const { return true; }
    virtual bool HasTableNamePrefixKeyword() const { return false; }
    // Called with the token after a table name (and AS); may extend the name.
    virtual void ParseExtendedTableName(TSQLParser& parser, int& code, String& name,
                                        String& lexem) const;

    const TSQLParserClass* FParserClass;  // not owned: lexer classes live for the process

private:
    String NormalizePart(const String& value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                         bool unQuoteNames) const;
    // Lists the tables in tablesInfo and, given derivedTables, the derived tables' aliases
    // and the references to the names in commonTables (unquoted).
    void ParseFromList(TSQLParser& parser, TCRTablesInfo& tablesInfo,
                       std::vector<String>* derivedTables = nullptr,
                       const std::vector<String>* commonTables = nullptr) const;
};

// The dialect object for code without a command: no lexer, built on first use.
const TSQLInfo* DefaultSQLInfo();

class TCRTableInfo : public platform::TObject {
    PLATFORM_CLASS(TCRTableInfo, platform::TObject)

    explicit TCRTableInfo(TCRTablesInfo* owner);

    const String& GetTableName() const { return FTableName; }
    void SetTableName(const String& value);
    const String& GetTableAlias() const { return FTableAlias; }
    void SetTableAlias(const String& value);
    // Drivers that know a qualified name override both.
    virtual const String& GetTableNameFull() const { return FTableName; }
    virtual void SetTableNameFull(const String& /*value*/) {}
    bool GetIsView() const { return FIsView; }
    void SetIsView(bool value) { FIsView = value; }
    // A query in brackets of the FROM list: the server names it, but no statement reaches it.
    bool GetIsDerived() const { return FIsDerived; }
    void SetIsDerived(bool value) { FIsDerived = value; }
    // The position in the owner, -1 until added.
    int32_t GetIndex() const { return FIndex; }
    TCRTablesInfo* GetOwner() const { return FOwner; }

protected:
    TCRTablesInfo* FOwner;  // not owned; the owner frees its items
    int32_t FIndex = -1;
    String FTableName;
    String FTableAlias;
    bool FIsView = false;
    bool FIsDerived = false;

private:
    friend class TCRTablesInfo;
};

// The tables of a query. Lookups by name or alias use sorted indexes, rebuilt by EndUpdate;
// inside an update they scan the items. Of several matches both give the first in item
// order.
class TCRTablesInfo : public platform::TObject {
    PLATFORM_CLASS(TCRTablesInfo, platform::TObject)

    explicit TCRTablesInfo(TTableInfoClass tableInfoClass = TableInfoClassOf<TCRTableInfo>());
    ~TCRTablesInfo() override;

    TCRTableInfo* Add();
    void Clear();
    virtual void BeginUpdate();
    virtual void EndUpdate();
    int GetUpdateCount() const { return FUpdateCount; }

    TCRTableInfo* FindByName(const String& tableName) const;
    int IndexOf(const TCRTableInfo* tableInfo) const;
    int IndexByName(const String& tableName) const;
    int IndexByAlias(const String& tableAlias) const;
    // The first item named tableName whose alias is tableAlias or empty.
    TCRTableInfo* FindByNameAndAlias(const String& tableName, const String& tableAlias) const;

    int GetCount() const { return FList.Count(); }
    // EListError "List index out of bounds (%d)" outside 0 .. Count - 1.
    TCRTableInfo* GetItem(int index) const {
        return static_cast<TCRTableInfo*>(FList.Items(index));
    }
    // Frees the item it replaces; an index out of range changes nothing.
    void SetItem(int index, TCRTableInfo* value);
    TCRTableInfo* operator[](int index) const { return GetItem(index); }
    TTableInfoClass GetTableInfoClass() const { return FTableInfoClass; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);

protected:
    bool FCaseSensitive = false;
    TCRObjectList FList;
    int32_t FUpdateCount = 0;
    TTableInfoClass FTableInfoClass;
    // Not owning: name or alias -> item.
    platform::TStringList FTableNameList;
    platform::TStringList FTableAliasList;

private:
    friend class TCRTableInfo;
    enum class Key { Name, Alias };
    void KeyChanged(TCRTableInfo* item, Key key);
    void RebuildIndex(Key key);
    int Lookup(const String& value, Key key) const;
    bool SameKey(const String& a, const String& b) const;
};

class TCRColumnInfo : public platform::TObject {
    PLATFORM_CLASS(TCRColumnInfo, platform::TObject)

    String Name;
    String Table;  // the qualifier as written, dotted when it has several parts
    int32_t TableIndex = -1;
    String Expr;  // the text of an expression column
    String Alias;
    bool Used = false;
    bool Described = false;
    bool Required = false;
};

class TCRColumnsInfo : public TCRObjectList {
    PLATFORM_CLASS(TCRColumnsInfo, TCRObjectList)

    TCRColumnInfo* GetItem(int index) const { return static_cast<TCRColumnInfo*>(Items(index)); }
    TCRColumnInfo* operator[](int index) const { return GetItem(index); }
};

}  // namespace dal
