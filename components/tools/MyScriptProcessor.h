#pragma once

// The MySQL statement processor: the client command "DELIMITER" and the blocks of CREATE or
// ALTER PROCEDURE, FUNCTION and TRIGGER, whose inner delimiters do not end the statement
// while a BEGIN (or a CASE) is open. A statement read from a Unicode stream travels as UTF-8.

#include "components/tools/DAScript.h"

namespace dal {

class TMyScriptProcessor : public TDAScriptProcessor {
    PLATFORM_CLASS(TMyScriptProcessor, TDAScriptProcessor)

    explicit TMyScriptProcessor(TDAScript* owner) : TDAScriptProcessor(owner) {}

    const TSQLParserClass* GetParserClass() override;

protected:
    void InitStatement() override;
    void CheckLexem(int code, int& statementType, bool& omit) override;
    bool IsBlockOpen(int statementType) override;
    bool CanOptimize(const String& sql, int statementType) override;
    bool DelimiterEndsAtBlank() override { return true; }
    void BeforeStatement(const String& sql, int statementType, bool& omit) override;
    void AfterStatement(const String& sql, int statementType) override;
    bool CanPassPlainBody(int statementType) override;
    void ScanPlainBody(platform::StringView ahead, TPlainBody& body) override;

    int FFirstCode = 0;   // code of the statement's first word
    int FPrevCode = 0;    // last significant code inside a block
    int FLexemNo = 1;     // 1-based number of the word being classified
    int FBeginCount = 0;  // open BEGINs and CASEs
    bool FOldUseUnicode = false;
    bool FOldisUTF8 = false;

private:
    // Whether the word behind an END closes what the count leaves out: IF and the loops.
    bool ClosesUncounted(int code) const;
    // Whether the last statement switched the driver connection's text flags.
    bool fTextFlagsSaved = false;
    // Whether the last word of a block was a FOR right behind an END.
    bool fEndFor = false;
};

}  // namespace dal
