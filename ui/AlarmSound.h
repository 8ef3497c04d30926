// The sound of the alarms: each severity its own WAV file (sound_critical, sound_alarm,
// sound_info; sound for those not set), played when alarms of it come, and repeated every
// sound_repeat seconds for the highest severity still open, until every alarm of it is
// acknowledged. A silent DVR sounds as a critical event. Deadlines are kept on CClock's
// monotonic time, so that tests move the clock instead of waiting.
#pragma once

#include "decode/Severity.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>

class CEventSound;
class CReceiver;

class CAlarmSound : public QObject {
    Q_OBJECT
public:
    explicit CAlarmSound(CReceiver& receiver, QObject* parent = nullptr);

    // New alarms came, the highest of them of this severity: its sound plays (each sound at
    // most once every two seconds), and a repeat of this severity starts again from now.
    void OnAlarms(Severity highest);
    // Alarms were acknowledged (or came from elsewhere): the repeat follows the highest
    // severity still open, and ends when that one does not repeat.
    void OnOpenChanged();

    // The sound of a severity, once one was asked for (object names "criticalSound",
    // "alarmSound", "infoSound"); null before.
    CEventSound* Sound(Severity severity) const;
    // The severity whose sound repeats now, if any.
    std::optional<Severity> Repeating() const { return m_Repeating; }

private:
    void Play(Severity severity);
    void Follow(bool restart);
    void Arm();
    void OnTimer();

    CReceiver& m_Receiver;
    std::array<CEventSound*, 3> m_Sounds{};
    QTimer m_Timer;
    std::optional<Severity> m_Repeating;
    std::int64_t m_nDueMs = 0; // the next repeat, on CClock's monotonic time
};
