// The route walk of the sender and the receiver: the configurator's match
// over one routing table, its cursors finished in reverse order of their
// start.
#pragma once

#include "netio/netio_configurator.h"
#include "reda/reda_cursor.h"

namespace pavo::netio {

class RouteWalk {
  public:
    RouteWalk(MOXNetioConfigurator *configurator, const char *routingTable, REDAWorker *worker) {
        ok_ = MOXNetioConfigurator_startMatch(configurator, &routes_, &plugins_, stack_, &depth_,
                                              routingTable, worker) != 0;
    }
    ~RouteWalk() {
        while (depth_ > 0) {
            REDACursor_finish(stack_[--depth_]);
        }
    }
    RouteWalk(const RouteWalk &) = delete;
    RouteWalk &operator=(const RouteWalk &) = delete;
    explicit operator bool() const { return ok_; }
    bool next(REDAWeakReference &handle, const MOXNetioLocatorInfo &info) {
        return MOXNetioConfigurator_gotoNextMatch(&handle, &info, routes_, plugins_) != 0;
    }
    REDACursor *plugins() const { return plugins_; }

  private:
    REDACursor *stack_[2] = {};
    int depth_ = 0;
    REDACursor *routes_ = nullptr;
    REDACursor *plugins_ = nullptr;
    bool ok_ = false;
};

} // namespace pavo::netio
