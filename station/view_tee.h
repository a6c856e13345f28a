// One session heard by more than one front end: a console and a status page, each told every
// event in the order given. The views must outlive the tee.
#pragma once

#include <vector>

#include "station_view.h"

namespace kisshex::station {

class ViewTee : public StationView {
public:
    /// Null views are left out, so that a front end without a page passes its null.
    explicit ViewTee(std::vector<StationView*> views) {
        for (StationView* view : views) {
            if (view)
                views_.push_back(view);
        }
    }

    void sourceReady(const std::string& where, bool again) override {
        for (StationView* v : views_)
            v->sourceReady(where, again);
    }
    void sourceUnavailable(const std::string& failure) override {
        for (StationView* v : views_)
            v->sourceUnavailable(failure);
    }
    void sourceLost(const std::string& where, const std::string& reason) override {
        for (StationView* v : views_)
            v->sourceLost(where, reason);
    }
    void sourceSilent(const std::string& where) override {
        for (StationView* v : views_)
            v->sourceSilent(where);
    }
    void filesStarted(const FileSet& files, bool split) override {
        for (StationView* v : views_)
            v->filesStarted(files, split);
    }
    void filesEnded(const FileSet& files, std::uint64_t frames) override {
        for (StationView* v : views_)
            v->filesEnded(files, frames);
    }
    void frameRecorded(const RecordedFrame& frame) override {
        for (StationView* v : views_)
            v->frameRecorded(frame);
    }
    void readDone() override {
        for (StationView* v : views_)
            v->readDone();
    }
    void frameAtServer(const ServerEvent& event) override {
        for (StationView* v : views_)
            v->frameAtServer(event);
    }
    void note(const std::string& text) override {
        for (StationView* v : views_)
            v->note(text);
    }

private:
    std::vector<StationView*> views_;
};

} // namespace kisshex::station
