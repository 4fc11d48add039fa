// The router as the application knows it: searched at start-up and then once
// a minute by the scan cycles, told to the window and carried by the export.

#include <algorithm>

#include "app/application.hpp"

namespace ondrel {

// Gives the scan cycle the current finding and posts each distinct problem text to the window once
// per run, however many cycles meet it again.
std::shared_ptr<const RouterFinding> OndrelApp::_router_finding() {
    // Covers the set of told problems, so two callers at once cannot both post the same one.
    std::lock_guard<std::mutex> hold(router_problems_mutex_);
    RouterWatch::Reading reading = router_watch_.current();
    if (reading.searched) {
        for (const std::string& problem : reading.finding->problems) {
            // insert() reports true only for a text not yet in the set.
            if (router_problems_told_.insert(problem).second) {
                ui_queue_->post(LogMessage{"Router configuration: " + problem});
            }
        }
    }
    return std::move(reading.finding);
}

// Builds a short and a long text from the latest finding without starting a search. Until there is
// a finding, both say that the router is being looked for.
OndrelApp::RouterStatus OndrelApp::router_status() const {
    const std::shared_ptr<const RouterFinding> finding = router_watch_.latest();
    if (!finding) {
        return {"Looking for the router", "Looking for the router"};
    }
    RouterStatus status{router_summary(*finding), router_details(*finding)};
    // Figures are added only when the console has a status: after "; " in the summary, which stays
    // on its line, and on a new line in the details.
    if (const std::optional<ConsoleStatus> console = router_console_.status()) {
        const std::string figures = console_status_text(*console);
        status.summary += "; " + figures;
        status.details += "\nConsole: " + figures;
    }
    if (const std::optional<ConsoleStatus> control = router_control_.status()) {
        const std::string figures = console_status_text(*control);
        status.summary += "; " + figures;
        status.details += "\nI2PControl: " + figures;
    }
    // A Java router that was found but is not running does not bring up the note below.
    const bool java = std::any_of(finding->routers.begin(), finding->routers.end(),
                                  [](const FoundRouter& router) {
                                      return router.running && router.kind == RouterKind::java;
                                  });
    if (java) {
        status.details +=
            "\nThe Java router's console lists its SSU2 peers without their addresses, so its "
            "SSU2 sessions are not listed here.";
    }
    return status;
}

// Joins the users of the routers of this kind, as in "anna, ben". Routers that are not running
// count too, and the text is empty when there is no finding or no user.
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
