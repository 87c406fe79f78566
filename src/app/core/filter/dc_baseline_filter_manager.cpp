/*
 * Runs ECG sample blocks through one baseline filter for each of the first eight channels and
 * negates the others. The constructor builds the filters, so blocks can follow at once. Each
 * filter carries its baseline from block to block, so a channel's blocks must come in time order.
 */
#include "dc_baseline_filter_manager.h"

#include "toolkit/exception.h"

namespace qv {

DcBaselineFilterManager::DcBaselineFilterManager(double fs)
    : m_fs(fs)
{
    setFilters();
}

void DcBaselineFilterManager::processChannelBlockF32(int channel, std::span<const float> input, std::span<float> output)
{
    if (channel >= 0 && channel < filteredChannels && m_filters[static_cast<std::size_t>(channel)]) {
        m_filters[static_cast<std::size_t>(channel)]->processSamplesF32(input, output);
        return;
    }
    if (output.size() < input.size()) {
        throw StateError(QStringLiteral("out.length < input.length"));
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
        output[i] = -input[i];
    }
}

void DcBaselineFilterManager::reset()
{
    for (auto& filter : m_filters) {
        if (filter) {
            filter->reset();
        }
    }
}

void DcBaselineFilterManager::setFilters()
{
    // With fs 500 and 1 s, alpha is 1 - e^(-1/500), about 0.002; a refused fs throws here, before
    // a filter is replaced.
    const double alpha = DcBaselineFilter::calculateAlpha(m_fs, static_cast<double>(m_timeConstant.count()));
    for (auto& filter : m_filters) {
        filter.emplace(alpha);
    }
}

const DcBaselineFilter* DcBaselineFilterManager::filter(int channel) const
{
    if (channel < 0 || channel >= filteredChannels || !m_filters[static_cast<std::size_t>(channel)]) {
        return nullptr;
    }
    return &*m_filters[static_cast<std::size_t>(channel)];
}

DcBaselineFilterManager createEcgDcBaselineFilterManager(double fs)
{
    return DcBaselineFilterManager(fs);
}

} // namespace qv
