#include "browser/loadends.h"

#include "common/pageaddress.h"

#include <utility>

namespace browser {

namespace {

// The same page as an engine tells it: "http://host" is shown as "http://host/".
QUrl bare(const QUrl &url)
{
    return common::pageAddress(url.adjusted(QUrl::RemoveFragment));
}

bool sameAddress(const QUrl &a, const QUrl &b)
{
    return bare(a) == bare(b);
}

} // namespace

void LoadEnds::started(const Load &load)
{
    // Only a load that has not ended can still tell its end.
    m_overtaken = m_underway.id != 0 ? m_underway : Load{};
    m_underway = load;
}

LoadEnds::End LoadEnds::ended(const QUrl &shown)
{
    // Two loads of one address cannot be told apart: the end is the later one's.
    if (m_overtaken.id != 0 && sameAddress(shown, m_overtaken.url)
        && !sameAddress(shown, m_underway.url))
        return {std::exchange(m_overtaken, Load{}).id, false};
    // Whatever it overtook was replaced: it tells nothing more.
    m_overtaken = Load{};
    return {std::exchange(m_underway.id, 0), true};
}

LoadEnds::Load LoadEnds::takeUnderway()
{
    m_overtaken = Load{};
    const Load underway = m_underway;
    m_underway.id = 0;
    return underway;
}

} // namespace browser
