#pragma once

// What the GUI stand-in's tests share: the application on Qt's offscreen platform, scripted
// boxes that fail the test on a box nobody expected, a form to put controls on, and a small
// member table over the vector-backed test dataset.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "platform/TextConvert.h"
#include "platform/VectorDataSet.h"
#include "platform/gui/Application.h"
#include "platform/gui/Forms.h"
#include "platform/gui/ScriptedBoxes.h"

namespace qvtest {

using namespace platform::gui;

inline std::string Narrow(const String& text) {
    return Utf16ToUtf8(text);
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application();
        boxes.OnUnexpected = [](const TBoxRequest& request) {
            ADD_FAILURE() << "unexpected box: " << Narrow(request.text);
        };
        owner = std::make_unique<TComponent>(nullptr);
        form.reset(platform::Create<TForm>(nullptr));
        form->SetBounds(0, 0, 400, 300);
    }
    void TearDown() override {
        form.reset();
        owner.reset();
    }

    // Shows the form and lets Qt make it the active window, so that focus moves for real.
    void ShowForm() {
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        QApplication::setActiveWindow(form->Widget());
        Application().ProcessMessages();
    }

    TScriptedBoxes boxes;
    std::unique_ptr<TComponent> owner;  // the data's owner
    std::unique_ptr<TForm> form;
};

// Members: ID, NAME String(10), NOTES Memo, ACTIVE Boolean, CLUBID Integer, JOINED Date.
struct MemberTable {
    explicit MemberTable(TComponent* owner) {
        data = new VectorDataSet(owner, {{u"ID", ftInteger},
                                         {u"NAME", ftString, 10},
                                         {u"NOTES", ftMemo},
                                         {u"ACTIVE", ftBoolean},
                                         {u"CLUBID", ftInteger},
                                         {u"JOINED", ftDate}});
        source = new TDataSource(owner);
        source->SetDataSet(data);
        data->Open();
        data->AddRows({
            {Variant(1), Variant(u"Anna"), Variant(u"first"), Variant(true), Variant(10),
             Variant::FromDateTime(EncodeDate(2020, 1, 2))},
            {Variant(2), Variant(u"Bert"), Variant(u"second"), Variant(false), Variant(20), Null()},
            {Variant(3), Variant(u"Cleo"), Variant(u"third"), Variant(true), Variant(10),
             Variant::FromDateTime(EncodeDate(2021, 3, 4))},
        });
        data->First();
    }
    TField* Field(const char16_t* name) const { return data->FieldByName(name); }

    VectorDataSet* data;
    TDataSource* source;
};

}  // namespace qvtest
