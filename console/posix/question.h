// The question to the terminal at start, where its cursor is, as rules
// alone: nothing here reads, writes, sleeps or looks at a clock. The loop
// that carries it out (start.cpp) tells it what it saw, and it says what to
// do next: send the requests, wait for input for so long, or end, with the
// cursor report if one came, and the user's keys that came with the answers.
//
// The requests are a cursor report request and one for the device
// attributes, which every terminal answers. A terminal answers in order, and
// once both answers have come the question ends. A terminal that answers
// nothing is waited for at most patience, so that a slow link's late
// answers are still taken and never reach the shell; so is one that sends
// the attributes first (a layer between that answers them itself), for its
// report, and so, the whole time, is one that has no cursor report. When both have come,
// an answer that another program asked for, or the user's Esc, may leave
// the input ending in what looks like the start of an answer: its rest is
// waited for at most tail more. Every deadline is set once, from the
// time it starts, and a wait is never longer than the time left to it.
//
// A signal waiting to act ends the question at once, and so do settings
// that another program has set, a terminal that has gone, and a parent that
// has gone or a job no longer in the foreground: whoever started the
// program may read the terminal now.
#pragma once

#include <cstddef>

namespace console {

// How long the question may stay open, in milliseconds.
const long patience = 3000;
// How long the rest of an answer that has come in part is waited for.
const long tail = 100;
// How long one wait lasts at most: how soon a signal or another program's
// settings are noticed.
const long glance = 25;
// How long the input must stay quiet, at the end, before the kept keys go
// back: what is still coming is read first, so that none of it lands among
// them.
const long settle = 2 * glance;
// How many bytes of keys the question gives back at most: what the
// terminal's input holds (4095 bytes on Linux). Typed beyond that during
// the question, the rest is still read, to reach the answers behind it, and
// dropped: what goes back is the first of it, whole and in order.
const std::size_t capacity = 4095;
// How many of the last bytes read beyond capacity are kept, for the answers
// to be found in.
const std::size_t window = 64;

// A signal waiting to act, as the question sorts them.
enum class signal_kind {
    none,
    key,   // SIGINT, SIGQUIT, SIGTSTP: ^C, ^\ or ^Z, at which the kernel
           // drops what was typed before, unless noflsh is set
    stop,  // SIGCONT, SIGTTIN, SIGTTOU: the program was stopped and went on,
           // so what the terminal said may be stale
    other, // any other that ends the program
};

// What the loop saw since its last step.
struct seen {
    long now = 0;                // the clock, in milliseconds
    const char* bytes = nullptr; // read from the terminal
    std::size_t len = 0;
    bool gone = false;   // the terminal has hung up, or the requests did not go out
    bool theirs = false; // the settings are no longer the question's
    bool back = false;   // whoever started the program may be back at the
                         // terminal: its parent has changed (it has gone),
                         // or the job is no longer the terminal's foreground
    signal_kind sig = signal_kind::none;
};

// What to do next.
struct step {
    enum { send, wait, done } what = done;
    long ms = 0;          // wait: for input at most this long (0 and up)
    std::size_t room = 0; // wait: then read at most this many bytes (1 and up)
};

// How the question ended.
struct outcome {
    bool known = false; // the cursor report came, with the attributes
    int row = 0;        // from 1
    int col = 0;
    bool restore = false; // the settings are still the question's, to put back
    bool at_once = false; // the keys go back now, before a signal acts;
                          // otherwise when the program ends
    char keys[capacity];  // the user's keys, as read
    std::size_t nkeys = 0;
};

struct question {
    long deadline = 0;           // patience from the start
    long rest = -1;              // when an answer's rest stops being waited for; -1 before
    bool flush = true;           // a signal key drops what was typed before it
    char got[capacity + window]; // what was read: past capacity, the last of it
    std::size_t len = 0;
    std::size_t lost = 0; // bytes read beyond capacity and dropped
    outcome out;
};

// Starts a question at now: the first step sends the requests. flush: the
// settings drop the input at a signal key (noflsh is not set).
step begin(question& q, long now, bool flush);

// The next step, from what was seen since the last one.
step next(question& q, const seen& s);

} // namespace console
