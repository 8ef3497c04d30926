// The History tab: a filter bar over the journal's records, the table, and
// buttons to acknowledge the selected rows and to export what the filter shows.
#pragma once

#include "decode/Severity.h"
#include "journal/HistoryModel.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class CJournal;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QCheckBox;
class QComboBox;

class CHistoryView : public QWidget {
    Q_OBJECT
public:
    // Shows the journal's file and follows its commits and acknowledgements.
    explicit CHistoryView(CJournal& journal, QWidget* parent = nullptr);

    CHistoryModel& Model() { return *m_pModel; }
    QTableView& Table() { return *m_pTable; }

    // Where Export... writes: by default a file dialog asks; tests give a path
    // (an empty result cancels).
    void SetExportPathChooser(std::function<QString()> chooser) {
        m_ChooseExportPath = std::move(chooser);
    }

    // What Acknowledge does with the ids of the selected records: by default the journal
    // acknowledges them; the window passes them on with who acknowledges.
    void SetAcknowledger(std::function<void(const std::vector<std::int64_t>& ids)> acknowledger) {
        m_Acknowledge = std::move(acknowledger);
    }
    // The journal ids of the selected rows.
    std::vector<std::int64_t> SelectedIds() const;
    // The severity setting's table for the export and the shift report (the built-in one
    // until given); it must outlive the view.
    void SetSeverities(const CSeverityTable* severities) { m_pSeverities = severities; }

    // The filter as the bar shows it.
    CHistoryFilter FilterFromBar() const;
    // Whether object is a field of the filter bar or inside one (a time field's editor), where
    // Return searches.
    bool IsFilterField(const QObject* object) const;
    // The severities the Severity column and filter read.
    void SetSeverityTable(const CSeverityTable& table) { m_pModel->SetSeverityTable(table); }

public slots:
    void OnSearch();
    void OnAcknowledge();
    void OnExport();
    void OnShiftReport();

signals:
    // An export ended: ok, and the error in words when it failed.
    void exported(bool ok, const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnWritten();
    void ShowCount(qint64 count);
    void OnEarlierOpen(qint64 count);

    CJournal& m_Journal;
    CHistoryModel* m_pModel = nullptr;
    QTableView* m_pTable = nullptr;
    QTimer m_CountTimer;
    bool m_bStale = false; // records were written while the view was hidden
    QCheckBox* m_pUseFrom = nullptr;
    QCheckBox* m_pUseTo = nullptr;
    QDateTimeEdit* m_pFrom = nullptr;
    QDateTimeEdit* m_pTo = nullptr;
    QLineEdit* m_pAddress = nullptr;
    QLineEdit* m_pEventName = nullptr;
    QLineEdit* m_pText = nullptr;
    QCheckBox* m_pOpenOnly = nullptr;
    QComboBox* m_pSeverity = nullptr;
    bool m_bFilterTouched = false; // the operator searched before the open records were counted
    QPushButton* m_pSearch = nullptr;
    QLabel* m_pCount = nullptr;
    QPushButton* m_pAcknowledge = nullptr;
    QPushButton* m_pExport = nullptr;
    QPushButton* m_pShiftReport = nullptr;
    const CSeverityTable* m_pSeverities = nullptr;
    std::function<QString()> m_ChooseExportPath;
    std::function<void(const std::vector<std::int64_t>&)> m_Acknowledge;
};
