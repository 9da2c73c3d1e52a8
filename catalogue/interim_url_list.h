#pragma once
// Stand-ins for the data-aware grid and memo until ui/ has them: a read-only
// list of a data source's rows with chosen columns, following its current row,
// and a read-only view of one field of the current row.
#include "dataset/data_source.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTableWidget>

#include <string>
#include <vector>

struct InterimColumn {
    std::string fieldName;
    QString title;
};

class InterimDbGrid : public QTableWidget, private dataset::DataLink {
    Q_OBJECT
public:
    InterimDbGrid(dataset::DataSource* source, std::vector<InterimColumn> columns, QWidget* parent = nullptr);
    ~InterimDbGrid() override;

signals:
    void titleClick(int column);

private:
    void rowsReread() override;
    void currentRowMoved() override;
    void valuesChanged(const dataset::Field* field) override;
    void stateChanged() override;
    void fill();
    void showCurrent();
    void rowPicked(int row);

    dataset::DataSource* m_source;
    std::vector<InterimColumn> m_columns;
    std::vector<uint32_t> m_rows;
    bool m_filling = false;
};

class InterimDbMemo : public QPlainTextEdit, private dataset::DataLink {
    Q_OBJECT
public:
    InterimDbMemo(dataset::DataSource* source, std::string fieldName, QWidget* parent = nullptr);
    ~InterimDbMemo() override;

private:
    void rowsReread() override { showValue(); }
    void currentRowMoved() override { showValue(); }
    void valuesChanged(const dataset::Field*) override { showValue(); }
    void stateChanged() override { showValue(); }
    void showValue();

    dataset::DataSource* m_source;
    std::string m_fieldName;
};
