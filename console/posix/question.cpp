// The question's rules.

#include "question.h"

#include "answers.h"

#include <cstring>

namespace console {

namespace {

// Ends the question. The keys are what was read from keep on, less the
// answers, up to capacity and never past a gap where bytes were dropped; a
// cursor report counts as an answer only beside the attributes.
step finish(question& q, bool known, bool restore, bool at_once, std::size_t keep = 0)
{
    answers a = find(q.got, q.len);
    outcome& o = q.out;
    o.known = known && a.attributes && a.report;
    o.row = a.row;
    o.col = a.col;
    o.restore = restore;
    o.at_once = at_once;
    span r = a.cpr;
    bool strip = a.attributes && a.report && r.at >= keep;
    r.at -= strip ? keep : 0;
    std::size_t to = q.lost > 0 && keep < capacity ? capacity : q.len;
    o.nkeys = keys(q.got + keep, q.len - keep, strip ? &r : nullptr, to - keep, o.keys, capacity);
    step s;
    s.what = step::done;
    return s;
}

step wait(const question& q, long until, long now)
{
    step s;
    s.what = step::wait;
    long left = until - now;
    s.ms = left < glance ? left : glance;
    s.room = q.len < sizeof q.got ? sizeof q.got - q.len : window;
    return s;
}

// Keeps what was read in this step, past capacity the last of it; returns
// where it starts in what is kept.
std::size_t take(question& q, const seen& s)
{
    std::size_t fresh = q.len;
    for (std::size_t i = 0; i < s.len; ++i) {
        if (q.len == sizeof q.got) {
            // Full: the oldest byte past capacity goes, a key beyond what
            // the terminal's input could hold.
            std::memmove(q.got + capacity, q.got + capacity + 1, window - 1);
            --q.len;
            ++q.lost;
            fresh -= fresh > capacity ? 1 : 0;
        }
        q.got[q.len++] = s.bytes[i];
    }
    return fresh;
}

} // namespace

step begin(question& q, long now, bool flush)
{
    q.deadline = now + patience;
    q.rest = -1;
    q.flush = flush;
    q.len = 0;
    q.lost = 0;
    q.out = outcome();
    step s;
    s.what = step::send;
    return s;
}

step next(question& q, const seen& s)
{
    std::size_t fresh = take(q, s);
    if (s.gone)
        return finish(q, false, true, false);
    if (s.sig != signal_kind::none) {
        // The kernel dropped the input at a signal key: what was read
        // before is dropped too. What came with the signal may have been
        // typed after it, and goes to the next reader.
        std::size_t keep = s.sig == signal_kind::key && q.flush ? fresh : 0;
        return finish(q, false, !s.theirs, s.sig != signal_kind::stop, keep);
    }
    if (s.theirs)
        return finish(q, false, false, true); // the keys are that program's
    if (s.back)
        return finish(q, false, true, true); // the keys are the shell's now

    // Both answers in, and nothing after them that may be the start of
    // another: done. A terminal that sends the attributes first is
    // waited for with its report as with both.
    answers a = find(q.got, q.len);
    if (a.attributes && a.report) {
        std::size_t after = a.da.at + a.da.len;
        if (a.cpr.at > a.da.at)
            after = a.cpr.at + a.cpr.len;
        if (!unfinished(q.got, after, q.len))
            return finish(q, true, true, false);
        if (q.rest < 0)
            q.rest = s.now + tail < q.deadline ? s.now + tail : q.deadline;
    }
    long until = q.rest >= 0 ? q.rest : q.deadline;
    if (s.now >= until)
        return finish(q, true, true, false);
    return wait(q, until, s.now);
}

} // namespace console
