// The router as the application knows it: searched at start-up and then once
// a minute by the scan cycles, told to the window and carried by the export.

#include "app/application.hpp"

namespace ondrel {

std::shared_ptr<const RouterFinding> OndrelApp::_router_finding() {
    RouterWatch::Reading reading = router_watch_.current();
    if (reading.searched) {
        std::lock_guard<std::mutex> hold(router_problems_mutex_);
        for (const std::string& problem : reading.finding->problems) {
            if (router_problems_told_.insert(problem).second) {
                ui_queue_->post(LogMessage{"Router configuration: " + problem});
            }
        }
    }
    return std::move(reading.finding);
}

OndrelApp::RouterStatus OndrelApp::router_status() const {
    const std::shared_ptr<const RouterFinding> finding = router_watch_.latest();
    if (!finding) {
        return {"Looking for the router", "Looking for the router"};
    }
    return {router_summary(*finding), router_details(*finding)};
}

std::string OndrelApp::router_accounts(RouterKind kind) const {
    const std::shared_ptr<const RouterFinding> finding = router_watch_.latest();
    std::string accounts;
    if (!finding) {
        return accounts;
    }
    for (const FoundRouter& router : finding->routers) {
        if (router.kind != kind) {
            continue;
        }
        for (const std::string& user : router.users) {
            if (accounts.find(user) == std::string::npos) {
                accounts += accounts.empty() ? "" : ", ";
                accounts += user;
            }
        }
    }
    return accounts;
}

}  // namespace ondrel
