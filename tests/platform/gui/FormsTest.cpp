// Forms, the application's guard around every handler, focus enter and exit, pages, the date
// picker, the window timer and the scripted boxes.

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <thread>

#include "GuiTestSupport.h"
#include "platform/Guards.h"
#include "platform/Timer.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Menus.h"

namespace qvtest {
namespace {

using platform::ScopeExit;
using platform::TTimer;

// Runs `action` once the next modal loop is running.
void WhenModal(std::function<void()> action) {
    // A zero timer fires when an event loop next runs, so this must be called before ShowModal or
    // Run, which block. The action is moved into the timer's lambda because the parameter is gone
    // by then. Callers may capture locals by reference as long as the loop runs within the same
    // test.
    QTimer::singleShot(0, [action = std::move(action)] { action(); });
}

TEST_F(GuiTest, Form_ControlsCarryTheirNamesAndDesignBounds) {
    auto* edit = new TEdit(form.get());
    edit->SetName(u"eUserName");
    edit->SetBounds(12, 34, 56, 21);
    EXPECT_EQ(edit->Widget()->objectName(), "eUserName");
    EXPECT_EQ(edit->GetParent(), form.get());
    EXPECT_EQ(edit->Widget()->parentWidget(), form->Widget());
    EXPECT_EQ(edit->Widget()->geometry(), QRect(12, 34, 56, 21));
    EXPECT_EQ(form->FindComponent(u"eUserName"), edit);
    // The inner line edit is not the control's own widget, yet it must lead back to the control
    // that holds it.
    EXPECT_EQ(TControl::FromWidget(edit->LineEdit()), edit);
}

TEST_F(GuiTest, Form_ScreenCentreUsesTheScreenSizeTestsSet) {
    ScopedScreenSize screen(1920, 1080);
    EXPECT_EQ(Screen().GetWidth(), 1920);
    EXPECT_EQ(Screen().GetHeight(), 1080);
    // The odd width forces a rounding decision: (1920 - 401) / 2 is 759.5, while (1080 - 300) / 2
    // is exactly 390.
    form->SetBounds(0, 0, 401, 300);
    form->SetPosition(poScreenCenter);
    form->Show();
    EXPECT_EQ(form->GetLeft(), 760);  // 759.5 rounds to even
    EXPECT_EQ(form->GetTop(), 390);
    EXPECT_EQ(form->Widget()->size(), QSize(401, 300));
}

TEST_F(GuiTest, Form_CreateRunsOnCreateOnceTheFormIsBuilt) {
    struct Built : TForm {
        PLATFORM_CLASS(Built, TForm)
        explicit Built(TComponent* owner) : TForm(owner) {
            label = new TLabel(this);
            // The constructor merely installs the handler. The caption can change only if Create
            // calls OnCreate after the constructor has finished, when the label exists.
            OnCreate = [this](TObject*) { label->SetCaption(u"created"); };
        }
        TLabel* label;
    };
    std::unique_ptr<Built> built(platform::Create<Built>(nullptr));
    EXPECT_EQ(Narrow(built->label->GetCaption()), "created");
}

TEST_F(GuiTest, Form_OnShowRunsBeforeTheWindowAppears) {
    // Starts as true so that a handler that never runs fails the test too.
    bool visibleAtShow = true;
    form->OnShow = [&](TObject*) { visibleAtShow = form->Widget()->isVisible(); };
    form->Show();
    EXPECT_FALSE(visibleAtShow);
    EXPECT_TRUE(form->Widget()->isVisible());
}

// One way of answering a close request: prepare installs the handlers, closes tells whether the
// form should go.
struct CloseCase {
    const char* name;
    std::function<void(TForm*)> prepare;
    bool closes;
    // Texts of the error boxes expected, in order; empty when the form closes or is refused
    // quietly.
    std::vector<std::string> boxes;
};

// A handler that throws counts as a refusal and also shows its message once. Refusing through
// canClose or caNone shows nothing.
const CloseCase CloseCases[] = {
    {"NoHandlers", [](TForm*) {}, true, {}},
    {"QueryRefuses",
     [](TForm* f) { f->OnCloseQuery = [](TObject*, bool& canClose) { canClose = false; }; },
     false,
     {}},
    {"QueryThrows",
     [](TForm* f) {
         f->OnCloseQuery = [](TObject*, bool&) { throw EDatabaseError(u"Post failed"); };
     },
     false,
     {"Post failed"}},
    {"CloseThrows",
     [](TForm* f) {
         f->OnClose = [](TObject*, TCloseAction&) { throw EDatabaseError(u"Lost connection"); };
     },
     false,
     {"Lost connection"}},
    {"CloseSaysNone",
     [](TForm* f) { f->OnClose = [](TObject*, TCloseAction& action) { action = caNone; }; },
     false,
     {}},
};

class CloseRuleTest : public GuiTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRuleTest, AFailingOrRefusingCloseHandlerKeepsTheFormWithItsValues) {
    auto* edit = new TEdit(form.get());
    GetParam().prepare(form.get());
    ShowForm();
    // The text is checked in the closing case as well, because Close hides the form without
    // destroying its controls.
    edit->SetText(u"typed");
    form->Close();
    EXPECT_EQ(form->Widget()->isVisible(), !GetParam().closes);
    EXPECT_EQ(form->GetVisible(), !GetParam().closes);
    EXPECT_EQ(Narrow(edit->GetText()), "typed");
    std::vector<std::string> shown;
    for (const String& text : boxes.Texts()) shown.push_back(Narrow(text));
    EXPECT_EQ(shown, GetParam().boxes);
}

TEST_P(CloseRuleTest, TheWindowSystemsCloseFollowsTheSameRules) {
    GetParam().prepare(form.get());
    ShowForm();
    // QWidget::close sends the same close event as the window's own close button, bypassing
    // TForm::Close, so the rules must also hold on that path.
    form->Widget()->close();
    EXPECT_EQ(form->Widget()->isVisible(), !GetParam().closes);
    // Compares the number of boxes; their texts are covered by the test above.
    EXPECT_EQ(static_cast<int>(boxes.Shown().size()), static_cast<int>(GetParam().boxes.size()));
}

// The case name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, CloseRuleTest, ::testing::ValuesIn(CloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, ShowModal_AnswersTheButtonsResultAfterARefusedClose) {
    auto* ok = new TButton(form.get());
    ok->SetModalResult(mrOk);
    int attempts = 0;
    // The first attempt throws and the second leaves canClose as it came, which lets the form go.
    form->OnCloseQuery = [&](TObject*, bool&) {
        if (++attempts == 1) throw EDatabaseError(u"Duplicate entry");
    };
    // Queued ahead of ShowModal, which does not return until the second click closes the form.
    WhenModal([&] {
        QTest::mouseClick(ok->Widget(), Qt::LeftButton);  // refused: the form stays
        EXPECT_TRUE(form->Widget()->isVisible());
        // The refused close has put the result back to none, so the modal loop goes on until the
        // next click sets mrOk again.
        EXPECT_EQ(form->GetModalResult(), mrNone);
        QTest::mouseClick(ok->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(form->Widget()->isVisible());
    EXPECT_EQ(boxes.Texts(), std::vector<String>{u"Duplicate entry"});
}

TEST_F(GuiTest, ShowModal_ClosedWithoutAResultAnswersCancel) {
    // No button sets a result here, so the answer comes from the closing alone.
    WhenModal([&] { form->Close(); });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(form->IsModal());
}

TEST_F(GuiTest, Run_EndsWhenTheMainFormCloses) {
    Application().SetMainForm(form.get());
    // Clears the application's pointer however the test ends, before the fixture's form is
    // destroyed.
    ScopeExit noMain([] { Application().SetMainForm(nullptr); });
    WhenModal([&] {
        // Nothing in this test shows the form, so being visible here means that Run did it.
        EXPECT_TRUE(form->Widget()->isVisible());
        form->Close();
    });
    EXPECT_EQ(Application().Run(), 0);
    EXPECT_TRUE(Application().GetTerminated());
    EXPECT_FALSE(form->Widget()->isVisible());
}

TEST_F(GuiTest, ShowModal_OfAVisibleFormIsRefused) {
    form->Show();
    EXPECT_THROW(form->ShowModal(), EInvalidOperation);
}

TEST_F(GuiTest, PopupParent_AnOwnedFormTakesClicksWhileItsOwnerRunsModallyAndOutlivesIt) {
    // Created without an owner and held by the test, so that the form it pops up over can be
    // destroyed first.
    std::unique_ptr<TForm> owned(platform::Create<TForm>(nullptr));
    owned->SetBounds(40, 40, 200, 100);
    auto* button = new TButton(owned.get());
    button->SetBounds(10, 10, 80, 30);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    owned->SetPopupParent(form.get());
    EXPECT_EQ(owned->GetPopupParent(), form.get());
    WhenModal([&] {
        owned->Show();
        // The window handles compared next exist only once the native windows have been created.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(owned->Widget()));
        EXPECT_EQ(owned->Widget()->windowHandle()->transientParent(),
                  form->Widget()->windowHandle());
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        owned->Hide();
        // Ends the modal loop; without it ShowModal below would not return.
        form->Close();
    });
    form->ShowModal();
    EXPECT_EQ(clicks, 1) << "the modal owner blocked the form it owns";
    // The owner goes first: the owned form keeps a window of its own.
    form.reset();
    // Destroying the owner must clear the link, or the owned form would keep a dangling pointer.
    EXPECT_EQ(owned->GetPopupParent(), nullptr);
    owned->Show();
    // A QWidget deletes its children, so the owned form's widget must have been detached before
    // the owner's widget went.
    EXPECT_TRUE(owned->Widget()->isWindow());
    EXPECT_EQ(owned->Widget()->parentWidget(), nullptr);
    owned->Hide();
}

// Each kind of handler throws; the exception must reach HandleException (one error box with
// its text) instead of crossing Qt's loop.
struct HandlerCase {
    const char* name;
    // Installs a throwing handler and triggers it as the user or the loop would.
    std::function<void(TForm*, const std::function<void()>& fail)> run;
};

// Each case gets a form that is already shown and adds its control to it. The handlers copy fail,
// because the reference passed to run ends with the call while the handler stays with its control.
const HandlerCase HandlerCases[] = {
    {"ButtonClick",
     [](TForm* f, const std::function<void()>& fail) {
         auto* button = new TButton(f);
         button->OnClick = [fail](TObject*) { fail(); };
         QTest::mouseClick(button->Widget(), Qt::LeftButton);
     }},
    {"EditChange",
     [](TForm* f, const std::function<void()>& fail) {
         auto* edit = new TEdit(f);
         edit->OnChange = [fail](TObject*) { fail(); };
         QTest::keyClicks(edit->LineEdit(), "a");
     }},
    {"KeyPress",
     [](TForm* f, const std::function<void()>& fail) {
         auto* edit = new TEdit(f);
         edit->OnKeyPress = [fail](TObject*, char16_t&) { fail(); };
         // Return shows that OnKeyPress also fires for a key that inserts no text in a line edit.
         QTest::keyClick(edit->LineEdit(), Qt::Key_Return);
     }},
    {"CheckBoxClick",
     [](TForm* f, const std::function<void()>& fail) {
         auto* box = new TCheckBox(f);
         box->SetCaption(u"Received");
         box->SetBounds(0, 0, 120, 20);
         box->OnClick = [fail](TObject*) { fail(); };
         // Clicks the left end at half the height of 20, where the indicator sits. The middle of a
         // box 120 wide could miss the short caption.
         QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(6, 10));
     }},
    {"MenuItem",
     [](TForm* f, const std::function<void()>& fail) {
         auto* item = new TMenuItem(f);
         item->OnClick = [fail](TObject*) { fail(); };
         item->Click();
     }},
    {"Timer",
     [](TForm* f, const std::function<void()>& fail) {
         auto* timer = new TTimer(f);
         timer->SetInterval(5);
         timer->SetOnTimer([fail, timer](TObject*) {
             // Disabled before failing: otherwise it would tick again after 5 ms and raise the
             // handled count more than once. The change also ends the wait below.
             timer->SetEnabled(false);
             fail();
         });
         // Runs the event loop until the tick has come; 5000 ms is a limit, not a delay.
         EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->GetEnabled(); }, 5000));
     }},
    {"Enter",
     [](TForm* f, const std::function<void()>& fail) {
         auto* edit = new TEdit(f);
         edit->OnEnter = [fail](TObject*) { fail(); };
         edit->SetFocus();
     }},
};

class HandlerGuardTest : public GuiTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerGuardTest, AnExceptionInAHandlerReachesHandleException) {
    ShowForm();
    // The count belongs to the application and may already include earlier failures, so the test
    // compares the difference.
    int before = Application().HandledCount();
    GetParam().run(form.get(), [] { throw EDatabaseError(u"Table 'transponders' doesn't exist"); });
    // Lets events still waiting in the queue be delivered before the counts are read.
    Application().ProcessMessages();
    EXPECT_EQ(Application().HandledCount(), before + 1);
    // Stops the test if the number is wrong, since the next lines read element 0.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, TBoxKind::Error);
    EXPECT_EQ(Narrow(boxes.Shown()[0].text), "Table 'transponders' doesn't exist");
}

INSTANTIATE_TEST_SUITE_P(Handlers, HandlerGuardTest, ::testing::ValuesIn(HandlerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, HandleException_ShowsOneBoxWhileAnotherErrorBoxIsOpen) {
    int before = Application().HandledCount();
    // A timer failing again while the first box is open only counts.
    boxes.OnShow = [](const TBoxRequest&) {
        Application().HandleException(nullptr, EDatabaseError(u"again"));
    };
    // Showing this box runs OnShow, which reports a second failure from inside the first call.
    // Both are counted, so the count rises by 2, but one text is recorded.
    Application().HandleException(nullptr, EDatabaseError(u"Lost connection to MySQL server"));
    EXPECT_EQ(Application().HandledCount(), before + 2);
    EXPECT_EQ(boxes.Texts(), std::vector<String>{u"Lost connection to MySQL server"});
    // Without the nested failure, the next call must show a box again, which proves that the
    // suppression ended with the first box.
    boxes.OnShow = nullptr;
    Application().HandleException(nullptr, EDatabaseError(u"later"));
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

TEST_F(GuiTest, HandleException_FromAnotherThreadShowsItsBoxOnTheGuiThread) {
    int before = Application().HandledCount();
    std::thread worker(
        [] { platform::HandleApplicationException(nullptr, EDatabaseError(u"from a thread")); });
    // The GUI thread is blocked here, so a call that waited for its box to be answered would
    // deadlock. Joining first also means that the count is read after the worker has finished.
    worker.join();
    EXPECT_EQ(Application().HandledCount(), before + 1);
    EXPECT_TRUE(boxes.Shown().empty());  // not yet: boxes wait for the GUI thread's loop
    Application().ProcessMessages();
    EXPECT_EQ(boxes.Texts(), std::vector<String>{u"from a thread"});
}

TEST_F(GuiTest, HandleException_IsThePlatformsExceptionHandler) {
    // Called on the GUI thread, so the box is there at once, with no need to process messages.
    platform::HandleApplicationException(nullptr, EDatabaseError(u"from below"));
    EXPECT_EQ(boxes.Texts(), std::vector<String>{u"from below"});
}

TEST_F(GuiTest, EnterAndExitFollowTheFocusIntoAndOutOfContainers) {
    auto* pages = new TPageControl(form.get());
    pages->SetName(u"pcMain");
    pages->SetBounds(0, 40, 380, 200);
    auto* first = new TTabSheet(form.get());
    first->SetName(u"tsHome");
    first->SetPageControl(pages);
    auto* second = new TTabSheet(form.get());
    second->SetName(u"tsClub");
    second->SetPageControl(pages);
    auto* inFirst = new TEdit(form.get());
    inFirst->SetName(u"eHome");
    inFirst->SetParent(first);
    auto* inSecond = new TEdit(form.get());
    inSecond->SetName(u"eClub");
    inSecond->SetParent(second);
    auto* outside = new TEdit(form.get());
    outside->SetName(u"eDate");

    std::vector<std::string> log;
    // Every control logs under its own name, so the log shows the order across the nesting: an
    // edit inside a sheet inside the page control.
    for (TControl* control :
         std::initializer_list<TControl*>{pages, first, second, inFirst, inSecond, outside}) {
        // The control is captured by value because the loop variable changes; the log is shared by
        // reference.
        control->OnEnter = [&log, control](TObject*) {
            log.push_back("enter " + Narrow(control->Name()));
        };
        control->OnExit = [&log, control](TObject*) {
            log.push_back("exit " + Narrow(control->Name()));
        };
    }
    ShowForm();
    outside->SetFocus();
    // Drops the entries made by showing the form and by the first focus, so that the next list
    // begins at a known point.
    log.clear();

    // The old control exits first, then the new chain is entered from the outermost container
    // inwards.
    inFirst->SetFocus();
    EXPECT_EQ(log, (std::vector<std::string>{"exit eDate", "enter pcMain", "enter tsHome",
                                             "enter eHome"}));
    log.clear();
    // pcMain contains both the old and the new edit, so it logs nothing. The log is not cleared
    // between the page change and SetFocus, so the two steps together must give each entry once.
    pages->SetActivePage(second);
    inSecond->SetFocus();
    EXPECT_EQ(log, (std::vector<std::string>{"exit eHome", "exit tsHome", "enter tsClub",
                                             "enter eClub"}));
    log.clear();
    // Leaving goes the other way, from the innermost control outwards, before the new control is
    // entered.
    outside->SetFocus();
    EXPECT_EQ(
        log, (std::vector<std::string>{"exit eClub", "exit tsClub", "exit pcMain", "enter eDate"}));
    EXPECT_EQ(form->GetActiveControl(), outside);
}

TEST_F(GuiTest, AWindowOverTheFormLeavesItsFocusAlone) {
    auto* edit = new TEdit(form.get());
    std::vector<std::string> log;
    edit->OnEnter = [&](TObject*) { log.push_back("enter"); };
    edit->OnExit = [&](TObject*) { log.push_back("exit"); };
    ShowForm();
    edit->SetFocus();
    log.clear();
    // A box owned by the form, as a message box is.
    QWidget box(form->Widget(), Qt::Dialog);
    auto* answer = new QLineEdit(&box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Takes Qt's focus away from the edit although the form's active control has not changed.
    QApplication::setActiveWindow(&box);
    answer->setFocus();
    // Delivers pending focus events while the box is still up, so that a wrong exit would reach
    // the log.
    Application().ProcessMessages();
    box.hide();
    QApplication::setActiveWindow(form->Widget());
    // Going back to the control that was active already must not count as a new enter.
    edit->SetFocus();
    Application().ProcessMessages();
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_EQ(form->GetActiveControl(), edit);
}

TEST_F(GuiTest, PageControl_HiddenTabsCannotBeActivated) {
    auto* pages = new TPageControl(form.get());
    std::vector<TTabSheet*> sheets;
    for (const char16_t* caption : {u"Home", u"Membership", u"Incident"}) {
        auto* sheet = new TTabSheet(form.get());
        sheet->SetCaption(caption);
        sheet->SetPageControl(pages);
        sheets.push_back(sheet);
    }
    ShowForm();
    int changes = 0;
    pages->OnChange = [&](TObject*) { ++changes; };
    sheets[2]->SetTabVisible(false);
    EXPECT_FALSE(pages->Tabs()->isTabVisible(2));
    // The request is ignored without an error: the first page stays active and OnChange does not
    // fire. The one change counted below comes from SetActivePageIndex(1).
    pages->SetActivePage(sheets[2]);
    EXPECT_EQ(pages->GetActivePage(), sheets[0]);
    pages->SetActivePageIndex(1);
    EXPECT_EQ(pages->GetActivePage(), sheets[1]);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sheets[1]->GetPageIndex(), 1);
    EXPECT_EQ(pages->Tabs()->tabText(1), "Membership");
    // Scaling a page's bounds leaves it filling its page control.
    QRect before = sheets[1]->Widget()->geometry();
    // The page control lays out its pages, so bounds set on a sheet must not shrink it.
    sheets[1]->SetBounds(1, 1, 10, 10);
    EXPECT_EQ(sheets[1]->Widget()->geometry(), before);
}

TEST_F(GuiTest, DateTimePicker_NullStaysNullUntilADateIsPicked) {
    MemberTable members(owner.get());
    auto* picker = new TDateTimePicker(form.get());
    TField* joined = members.Field(u"JOINED");
    int changes = 0;
    picker->OnChange = [&](TObject*) { ++changes; };

    members.data->Next();  // Bert joined on no date
    // A QDateEdit always holds some date, so the picker has to keep null as a state of its own.
    // Writing the value back unchanged must leave the field null instead of storing the date the
    // editor happens to show.
    picker->SetValue(joined->GetAsVariant());
    EXPECT_TRUE(picker->GetIsNull());
    members.data->Edit();
    joined->SetAsVariant(picker->GetValue());
    members.data->Post();
    EXPECT_TRUE(joined->GetIsNull());
    EXPECT_EQ(changes, 0);

    // A user's pick makes a date of it.
    QTest::keyClick(picker->DateEdit(), Qt::Key_Up);
    // A single key step in the editor is enough to end the null state, and it fires OnChange once.
    EXPECT_FALSE(picker->GetIsNull());
    EXPECT_EQ(changes, 1);

    members.data->First();
    picker->SetValue(joined->GetAsVariant());
    EXPECT_FALSE(picker->GetIsNull());
    EXPECT_EQ(picker->GetDate(), EncodeDate(2020, 1, 2));
    EXPECT_EQ(picker->DateEdit()->date(), QDate(2020, 1, 2));
    // Sets null over a real date, so GetValue must give up the date held before.
    picker->SetNull();
    EXPECT_TRUE(picker->GetValue().IsNull());
    EXPECT_EQ(changes, 1);  // the program's changes are not the user's
}

TEST_F(GuiTest, Timer_TicksOnTheApplicationsLoopUntilDisabled) {
    // Has no owner and lives on the stack, so it ends with the test.
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    // SetEnabled has not been called yet: an interval and a handler are enough to start the timer.
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.IsArmed());
    int stopped = ticks;
    // 30 ms is six intervals of 5 ms, long enough for a timer still running to show itself.
    QTest::qWait(30);
    EXPECT_EQ(ticks, stopped);
}

TEST_F(GuiTest, ScriptedBoxes_RecordTextsAndAnswerQuestionsInOrder) {
    // Answers are queued ahead and used up by questions alone. The message and the application
    // error take none, so two answers serve the two questions and none is pending at the end.
    boxes.Answer(mrYes);
    boxes.Answer(mrNo);
    ShowMessage(u"Fees already posted");
    EXPECT_TRUE(AskYesNo(u"Add member ?"));
    EXPECT_EQ(MessageDlg(u"Delete Subs ?", mtConfirmation, mbYesNo), mrNo);
    ShowApplicationError(u"Exception EMyError in module quorvantis at 0.");
    EXPECT_EQ(boxes.Texts(),
              (std::vector<String>{u"Fees already posted", u"Add member ?", u"Delete Subs ?",
                                   u"Exception EMyError in module quorvantis at 0."}));
    // Index 1 is the AskYesNo box, which carries the same type and buttons as the explicit
    // MessageDlg after it.
    EXPECT_EQ(boxes.Shown()[1].type, mtConfirmation);
    EXPECT_EQ(boxes.Shown()[1].buttons, mbYesNo);
    EXPECT_EQ(Narrow(boxes.Shown()[3].caption), "Application Error");
    EXPECT_EQ(boxes.PendingAnswers(), 0);

    boxes.AnswerFile(u"/tmp/list.txt");
    // The name goes in as the suggestion and comes back as the chosen path.
    String name = u"Lists.txt";
    EXPECT_TRUE(PromptSaveFileName(name, u"Text files (*.txt)"));
    EXPECT_EQ(Narrow(name), "/tmp/list.txt");
    EXPECT_TRUE(boxes.Unexpected().empty());
}

TEST_F(GuiTest, ScriptedBoxes_AnUnexpectedQuestionIsAnsweredNoAndReported) {
    std::vector<std::string> reported;
    boxes.OnUnexpected = [&](const TBoxRequest& request) {
        reported.push_back(Narrow(request.text));
    };
    // No answer has been queued, so the question gets a no instead of stopping the test run.
    EXPECT_FALSE(AskYesNo(u"Write Number?"));
    String name = u"keep.txt";
    // A refused prompt returns false and must leave the caller's name as it was.
    EXPECT_FALSE(PromptSaveFileName(name));
    EXPECT_EQ(Narrow(name), "keep.txt");
    EXPECT_EQ(reported, (std::vector<std::string>{"Write Number?", ""}));
    EXPECT_EQ(boxes.Unexpected().size(), 2u);
}

TEST_F(GuiTest, QtBoxes_RefuseToWaitWhereNobodyCanAnswer) {
    TQtBoxes real;
    // Replaces the fixture's scripted boxes for this test. Declared after real, it is destroyed
    // first, so the installed boxes never outlive their object.
    ScopedBoxes installed(real);
    EXPECT_THROW(ShowMessage(u"Member not Found"), EInvalidOperation);
    // An error box of a failing handler cannot hang the loop either.
    auto* button = new TButton(form.get());
    button->OnClick = [](TObject*) { throw EDatabaseError(u"boom"); };
    button->Click();
    // Nothing reached the scripted boxes, so the calls above really went to the Qt ones.
    EXPECT_TRUE(boxes.Shown().empty());
    // Nor does the handler itself fail for it: the message goes to standard error.
    testing::internal::CaptureStderr();
    // Showing the box throws here as well, and HandleException must contain that failure, since
    // nothing above a handler guard would catch it.
    EXPECT_NO_THROW(Application().HandleException(nullptr, EDatabaseError(u"Lost connection")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Lost connection"), std::string::npos);
}

TEST_F(GuiTest, ScriptedBoxes_PutThePreviousSeamBackWhenTheyGo) {
    IBoxes* outer = &Boxes();
    {
        // Construction alone installs it and leaving the block removes it, so nested boxes must go
        // in the reverse order of their making.
        TScriptedBoxes inner;
        EXPECT_EQ(&Boxes(), &inner);
    }
    EXPECT_EQ(&Boxes(), outer);
}

}  // namespace
}  // namespace qvtest
