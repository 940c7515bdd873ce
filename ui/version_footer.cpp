#include "ui/version_footer.h"

#include "base/deadline.h"
#include "engine/engine.h"
#include "ui/format.h"
#include "ui/widgets.h"

namespace ui {

VersionFooter::VersionFooter(MainWindow& window, Label& footer, std::unique_ptr<engine::EngineVersionQuery> query)
    : window_(window), footer_(footer), query_(std::move(query)) {
    watch();
}

void VersionFooter::watch() {
    HANDLE process = query_->process();
    const unsigned long long deadline = query_->deadline();
    // No engine to ask, one that has answered already (usual on a warm start, before the window
    // shows), or one past its bound (answer() ends it): the footer is set now.
    if (!process || WaitForSingleObject(process, 0) != WAIT_TIMEOUT || (deadline && base::Deadline::atTick(deadline).expired())) {
        answered();
        return;
    }
    // Its output is taken as it comes (this also starts the first read): an engine that writes
    // more than the pipe holds would otherwise wait for us while we wait for it to end.
    query_->takeOutput();
    window_.loop().whenSignalled(process, query_->outputReady(), deadline, [this] { watch(); });
}

void VersionFooter::answered() {
    std::string version = query_->answer();
    query_.reset();
    known_ = version != engine::kVersionFallback;
    footer_.setText(footerText(version));
    if (!known_ && askAgain_) {
        askAgain_ = false;
        query_ = std::make_unique<engine::EngineVersionQuery>();
        watch();
    }
}

void VersionFooter::engineDeployed() {
    if (known_)
        return;
    if (query_) {
        askAgain_ = true;  // the answer on its way may still be the fallback
        return;
    }
    query_ = std::make_unique<engine::EngineVersionQuery>();
    watch();
}

}  // namespace ui
