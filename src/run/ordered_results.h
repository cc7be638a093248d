// COrderedResults: the results of finished links on their way to the sinks,
// always in anchor-file order: a link that finishes before the ones above it
// waits here until they are done.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "report/result_sink.h"

class COrderedResults {
  public:
    explicit COrderedResults(std::vector<std::unique_ptr<CResultSink>>& sinks) : m_sinks(sinks) {}

    // Hands the result on, with every one after it that waited for it.
    void Add(CLinkResult result);
    // Keeps the result until Flush (the run's end hands many at once).
    void Hold(CLinkResult result);
    void Flush();

  private:
    std::vector<std::unique_ptr<CResultSink>>& m_sinks;
    std::map<int, CLinkResult> m_waiting;  // by index, finished before a link above them
    int m_nNext = 0;                       // the next index the sinks get
};
