// Sizing forms to the screen: the main window's size and place, half-way values rounded to
// even, and a second call that changes nothing.

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "club/uMain.h"
#include "platform/gui/ScriptedBoxes.h"

namespace club::test {
namespace {

namespace gui = platform::gui;

using Bounds = std::tuple<int, int, int, int>;

// Checks ScaleForm by the left, top, width and height of forms and their controls, held as tuples
// so that whole sets compare at once. A fixed screen size makes the expected numbers exact. One
// test takes the main window as it is after creation and scales it again; the other halves a plain
// form with labels to show the rounding.
Bounds BoundsOf(const gui::TControl& control) {
    return {control.GetLeft(), control.GetTop(), control.GetWidth(), control.GetHeight()};
}

std::vector<Bounds> ControlBounds(gui::TForm& form) {
    std::vector<Bounds> bounds;
    // Components that are not controls are passed over. The rest keep the form's component order,
    // so two calls on the same form compare position by position.
    for (int i = 0; i < form.ComponentCount(); ++i)
        if (auto* control = dynamic_cast<gui::TControl*>(form.Components(i)))
            bounds.push_back(BoundsOf(*control));
    return bounds;
}

TEST(ScaleForm, MainWindowFillsNineTenthsOfTheScreenCentredAndASecondCallChangesNothing) {
    // In place before the window is created, so that a box shown during creation is recorded too.
    gui::TScriptedBoxes boxes;
    gui::ScopedScreenSize screen(1920, 1080);
    std::unique_ptr<TfMain> main(platform::Create<TfMain>(nullptr));
    // 1920 * 0.9 = 1728 and 1080 * 0.9 = 972; half of what is left gives (1920 - 1728) / 2 = 96
    // and (1080 - 972) / 2 = 54.
    EXPECT_EQ(BoundsOf(*main), Bounds(96, 54, 1728, 972));
    EXPECT_EQ(main->GetPixelsPerInch(), 96);
    EXPECT_EQ(main->pcMain->GetActivePage(), main->tsHome);
    EXPECT_FALSE(main->eDate->GetText().empty());
    const std::vector<Bounds> controls = ControlBounds(*main);
    ScaleForm(main.get(), 0.9, 0.9);
    EXPECT_EQ(BoundsOf(*main), Bounds(96, 54, 1728, 972));
    EXPECT_EQ(ControlBounds(*main), controls);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST(ScaleForm, HalfWayValuesRoundToEven) {
    gui::ScopedScreenSize screen(1000, 1000);
    std::unique_ptr<gui::TForm> form(platform::Create<gui::TForm>(nullptr));
    // The form starts as large as the screen, so half the screen is also half the form.
    form->SetBounds(0, 0, 1000, 1000);
    struct Case {
        Bounds before;
        Bounds after;  // factors of 0.5 both ways
    };
    const Case cases[] = {
        {{7, 5, 3, 1}, {4, 2, 2, 0}},     // 3.5 -> 4, 2.5 -> 2, 1.5 -> 2, 0.5 -> 0
        {{9, 11, 13, 15}, {4, 6, 6, 8}},  // 4.5 -> 4, 5.5 -> 6, 6.5 -> 6, 7.5 -> 8
        {{10, 20, 30, 40}, {5, 10, 15, 20}},
    };
    std::vector<gui::TLabel*> labels;
    for (const Case& c : cases) {
        auto* label = platform::Create<gui::TLabel>(form.get());
        auto [left, top, width, height] = c.before;
        label->SetBounds(left, top, width, height);
        labels.push_back(label);
    }
    ScaleForm(form.get(), 0.5, 0.5);
    EXPECT_EQ(BoundsOf(*form), Bounds(250, 250, 500, 500));
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(BoundsOf(*labels[i]), cases[i].after) << i;
}

}  // namespace
}  // namespace club::test
