#pragma once
// The footer's engine version. The engine is asked once the window shows, which does not wait
// for its answer: the footer takes it when it comes, from the message loop. When the
// first answer was only the fallback (on a first start the engine is deployed after the window
// asked), the engine is asked once more after the deployment.
//
// Threading: UI thread only.

#include <memory>

#include "engine/engine.h"

namespace ui {

class Label;
class MainWindow;

class VersionFooter {
public:
    // Takes the query Run started; the label shows the fallback until an answer.
    VersionFooter(MainWindow& window, Label& footer, std::unique_ptr<engine::EngineVersionQuery> query);
    VersionFooter(const VersionFooter&) = delete;
    VersionFooter& operator=(const VersionFooter&) = delete;

    // The start-up task has deployed the engine (or found it deployed).
    void engineDeployed();
    // Whether the footer names the engine's own answer rather than the fallback.
    bool known() const { return known_; }

private:
    void watch();
    void answered();

    MainWindow& window_;
    Label& footer_;
    std::unique_ptr<engine::EngineVersionQuery> query_;  // null once answered
    bool known_ = false;
    bool askAgain_ = false;  // deployed while a query was still out
};

}  // namespace ui
