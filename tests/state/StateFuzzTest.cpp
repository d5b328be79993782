/*
 * Feeds damaged state to a CadraProcessor and checks that each attempt takes effect entirely or
 * leaves the processor as it was. A randomly filled source processor supplies valid data, mutate
 * damages a copy, and decoding that copy directly predicts the outcome. The copy then goes through
 * the normal restore or paste call, and expectWholeOrNothing compares the result with the
 * prediction. The target processor is kept between rounds, so a refusal is judged against whatever
 * the last accepted document left there.
 */
#include "state/StateFixture.h"

#include "state/StateDocument.h"

using namespace harlune::test;

namespace
{
// Damages a copy of `bytes` in one of several ways that keep some or none of the structure.
juce::MemoryBlock mutate (const juce::MemoryBlock& bytes, juce::Random& random)
{
    // The input must not be empty, since at() draws an index below the current size.
    std::string s (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto at = [&] { return (size_t) random.nextInt ((int) s.size()); };
    static const std::string alphabet = "<>/\"'=! 0123456789.-+eEx\t\nPARAMidvalue";

    switch (random.nextInt (7))
    {
        case 0: for (int n = 1 + random.nextInt (4); --n >= 0;) s[at()] = (char) random.nextInt (256); break;
        case 1:
            for (int n = 1 + random.nextInt (3); --n >= 0;)
            {
                // Searches forward from a random place to the next digit and swaps only that,
                // which tends to keep the markup readable. In x="-20" a start at x finds the 2,
                // and a draw of 7 gives "-70". With no digit ahead, nothing changes.
                auto i = at();
                while (i < s.size() && ! std::isdigit ((unsigned char) s[i])) ++i;
                if (i < s.size()) s[i] = (char) ('0' + random.nextInt (10));
            }
            break;
        case 2: s.resize (at()); break;
        case 3: { const auto i = at(); s.erase (i, (size_t) random.nextInt (64)); break; }
        // Copies up to 199 characters to another place, which can repeat an attribute or a whole
        // element.
        case 4: { const auto i = at(); s.insert (at(), s.substr (i, (size_t) random.nextInt (200))); break; }
        case 5: for (int n = 1 + random.nextInt (4); --n >= 0;) s.insert (at(), 1, alphabet[(size_t) random.nextInt ((int) alphabet.size())]); break;
        default:
            // Keeps the first eight bytes and fills the rest, up to 399 bytes, with noise.
            s.resize (8 + (size_t) random.nextInt (400));
            for (size_t i = 8; i < s.size(); ++i) s[i] = (char) random.nextInt (256);
            break;
    }
    return { s.data(), s.size() };
}

// After an operation that must either take the decoded document whole or change nothing.
void expectWholeOrNothing (CadraProcessor& p, const Snapshot& before, bool accepted,
                           const juce::ValueTree& tree, const cadra::AnalyzerSettings& settings, const juce::String& name)
{
    // The assertions here leave only this helper, so after a failure the caller's loop goes on
    // with its next round.
    if (! accepted)
    {
        ASSERT_TRUE (Snapshot (p) == before);
        return;
    }

    for (const auto& child : tree)
    {
        auto* parameter = p.parameters.getParameter (child.getProperty ("id").toString());
        ASSERT_NE (parameter, nullptr);
        // The document holds plain values, so they are normalised before comparing; the tolerance
        // absorbs float rounding.
        ASSERT_NEAR (parameter->getValue(), parameter->convertTo0to1 ((float) child.getProperty ("value")), 1e-6f)
            << parameter->getParameterID();
    }
    ASSERT_EQ (p.analyzerWord.load(), cadra::packAnalyzerSettings (settings));
    ASSERT_EQ (p.presetDisplayName(), name);
}
} // namespace

TEST (StateFuzz, MutatedHostStateRestoresWholeOrNotAtAll)
{
    CadraProcessor source, p;
    juce::Random random (31337);
    randomise (source, random, "Fuzz");
    const auto current = stateBytes (source);
    auto older = stateDocument (source);
    older->setAttribute ("version", 3);
    {
        auto* params = older->getChildByName ("Parameters");
        // Matches are gathered first because removing a child during the iteration would break the
        // iterator.
        std::vector<juce::XmlElement*> later;
        for (auto* child : params->getChildIterator())
            if (source.parameters.getParameter (child->getStringAttribute ("id"))->getParameterIndex() >= 389)
                later.push_back (child);
        for (auto* child : later)
            params->removeChildElement (child, true);
    }
    const auto olderBytes = bytesOf (*older);

    int accepted = 0;
    for (int iteration = 0; iteration < 600; ++iteration)
    {
        SCOPED_TRACE (iteration);
        const auto bytes = mutate (iteration % 3 == 0 ? olderBytes : current, random);

        juce::ValueTree tree;
        cadra::AnalyzerSettings settings;
        const auto xml = cadra::state::readDocumentBytes (bytes.getData(), bytes.getSize());
        const bool decodes = xml != nullptr && p.decodeXml (*xml, tree, settings);

        // Taken after the trial decode and right before the restore, so a difference can only come
        // from the restore.
        const Snapshot before (p);
        restore (p, bytes);
        expectWholeOrNothing (p, before, decodes, tree, settings, decodes ? cadra::state::identityFromXml (*xml) : juce::String());
        accepted += decodes ? 1 : 0;
    }

    // The run must exercise both outcomes to mean anything.
    EXPECT_GT (accepted, 10);
    EXPECT_LT (accepted, 580);
}

TEST (StateFuzz, MutatedPresetTextAppliesWholeOrNotAtAll)
{
    CadraProcessor source, p;
    juce::Random random (4711);
    randomise (source, random, "Fuzz text");
    const auto text = source.copyPresetText();
    const juce::MemoryBlock textBytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    int accepted = 0;
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        SCOPED_TRACE (iteration);
        const auto mutated = mutate (textBytes, random);
        const auto candidate = juce::String::fromUTF8 (static_cast<const char*> (mutated.getData()), (int) mutated.getSize());

        juce::ValueTree tree;
        cadra::AnalyzerSettings settings;
        const auto xml = cadra::state::parseOutsideXml (candidate);
        const bool decodes = xml != nullptr && p.decodeXml (*xml, tree, settings);

        const Snapshot before (p);
        ASSERT_EQ (p.pastePresetText (candidate), decodes);
        // Text without a presetName attribute is expected to get the fixed name, even though its
        // values are accepted.
        const auto name = decodes && xml->hasAttribute ("presetName") ? cadra::state::identityFromXml (*xml) : juce::String ("Pasted preset");
        expectWholeOrNothing (p, before, decodes, tree, settings, name);
        accepted += decodes ? 1 : 0;
    }

    EXPECT_GT (accepted, 10);
}
