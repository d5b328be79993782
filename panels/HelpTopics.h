#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The offline help's content and its two lookups: plain data and functions over standard strings,
// so they can be read and tested without any window. Nothing here touches the processor.
namespace cadra::help
{
struct Topic
{
    std::string id;       // stable key: lower-case words joined by hyphens
    std::string title;    // list row and heading
    std::string keywords; // blank-separated words that widen the search
    std::string body;     // paragraphs split by an empty line; "1. " steps, "- " list items
};

// The 25 topics in table order; built once, immutable afterwards, valid until unload.
const std::vector<Topic>& topics();

// The first topic whose id equals the argument exactly (case-sensitive), or nullptr.
const Topic* findTopic (std::string_view id);

// Indices into topics(), best match first; equal scores stay in table order.
std::vector<std::size_t> search (std::string_view query);

// The ranking behind search, over any table (so its rules can be checked on a small one):
// each query word scores 8 in the title, else 4 in the keywords, else 1 in the body, and a topic
// missing any word is dropped; a query equal to the whole title adds 32.
struct Match
{
    std::size_t index;
    int score;
};
std::vector<Match> rank (const std::vector<Topic>& table, std::string_view query);

// The topic id for a component identifier or a control word; "overview" when nothing matches.
std::string_view topicForControl (std::string_view control);
} // namespace cadra::help
