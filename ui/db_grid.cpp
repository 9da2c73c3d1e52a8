/*
 * Shows a table's rows through DbGridModel and keeps the view's current cell and the table's
 * current row in step. A table move arrives in cursorChanged() and ends in syncToTable(); a user's
 * move arrives in currentChanged() and goes to the table through moveTableTo(). m_syncing and
 * m_userMove keep the two directions from setting each other off. Typing marks the cell editor and
 * puts the table into edit state. The delegate then writes the value, either when the view commits
 * the editor or when the model calls onUpdateRecord.
 */
#include "ui/db_grid.h"

#include "dataset/fields.h"
#include "dataset/table.h"
#include "ui/application.h"
#include "ui/db_grid_model.h"
#include "ui/db_lookup_combo_box.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace ui {

using dataset::DataSetState;

namespace {

// Set on a cell editor once the user changed its value.
constexpr const char* kUserEdited = "linvoraUserEdited";
constexpr int kDefaultWidth = 64;

// No editor, or one on which the property was never set, counts as unedited.
bool userEdited(const QWidget* editor)
{
    return editor && editor->property(kUserEdited).toBool();
}

} // namespace

// Cell editors: a line edit limited to the field's width, or for a lookup
// column a list of the lookup table's values. Only one is open at a time.
class DbGridDelegate : public QStyledItemDelegate {
public:
    DbGridDelegate(DbGrid* grid, DbGridModel* model) : QStyledItemDelegate(grid), m_grid(grid), m_model(model) {}

    QWidget* editor() const { return m_editor; }
    QModelIndex editorIndex() const { return m_editorIndex; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        dataset::Field* f = m_model->field(index.column());
        QWidget* w;
        if (f && f->isLookup()) {
            auto* box = new QComboBox(parent);
            box->setFrame(false);
            try {
                for (const LookupChoice& c : lookupChoices(*static_cast<dataset::LookupField*>(f)))
                    box->addItem(c.text, c.key);
            } catch (...) {
                // An unreadable lookup table leaves the list empty.
            }
            // activated is emitted when the user picks an entry, not by setCurrentIndex(), so
            // filling the box in setEditorData() does not mark it as edited.
            QObject::connect(box, &QComboBox::activated, box, [this, box] { m_grid->cellEdited(box); });
            w = box;
        } else {
            auto* edit = new QLineEdit(parent);
            edit->setFrame(false);
            if (f && f->kind() == dataset::FieldKind::String && f->size() > 0)
                edit->setMaxLength(f->size());
            QObject::connect(edit, &QLineEdit::textEdited, edit, [this, edit] { m_grid->cellEdited(edit); });
            w = edit;
        }
        // Remembered so that the grid can write or close the open editor outside the view's own
        // calls. The members are mutable because Qt declares this function const.
        m_editor = w;
        m_editorIndex = index;
        return w;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // What the user typed stays when the row's values are shown again.
        if (userEdited(editor))
            return;
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // A key that is not in the list gives -1, which leaves the box without a choice;
            // write() skips such a box.
            box->setCurrentIndex(box->findData(lookupKey(index.column())));
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The view calls this directly, so errors are shown here. write() itself lets them
        // through, which allows handOverEditor() to stop the operation that asked for the value.
        try {
            write(editor, index);
        } catch (...) {
            Application::showCurrentException();
        }
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        // The base class deletes the editor later, so the QPointer would still point to it for a
        // while. The comparison keeps a newer editor from being forgotten when an older one goes.
        if (editor == m_editor)
            m_editor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // Writes the editor's value into the current row; errors propagate.
    void write(QWidget* editor, const QModelIndex& index) const
    {
        // The model writes by column into the current row, so an editor whose row is no longer
        // current must not write: its text would land in another record. An invalid index means
        // that the cell itself is gone.
        if (!userEdited(editor) || !index.isValid() || index.row() != m_model->currentRow())
            return;
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            if (box->currentIndex() >= 0)
                m_model->writeLookupKey(index.column(), box->currentData().toString());
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            m_model->writeCell(index.column(), edit->text());
        }
    }

private:
    QString lookupKey(int column) const
    {
        dataset::Field* f = m_model->field(column);
        if (!f || !f->isLookup())
            return {};
        try {
            auto* lookup = static_cast<dataset::LookupField*>(f);
            // Reads the key from the row's own key field, not from the lookup table, to match the
            // keys stored with the box's entries.
            return QString::fromStdString(f->dataSet().fieldByName(lookup->keyFields()).asString());
        } catch (...) {
            return {};
        }
    }

    DbGrid* m_grid;
    DbGridModel* m_model;
    mutable QPointer<QWidget> m_editor;
    // Persistent, so it follows its cell when rows are inserted or removed and turns invalid when
    // the cell disappears.
    mutable QPersistentModelIndex m_editorIndex;
};

DbGrid::DbGrid(QWidget* parent) : QTableView(parent), m_model(new DbGridModel(this))
{
    m_delegate = new DbGridDelegate(this, m_model);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setSortingEnabled(false);
    setWordWrap(false);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSectionsMovable(false);
    titles->setHighlightSections(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    QHeaderView* indicator = verticalHeader();
    indicator->setSectionsClickable(false);
    indicator->setHighlightSections(false);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    // Row height and indicator width use the same formula, which makes the indicator cells square.
    indicator->setDefaultSectionSize(fontMetrics().height() + 4);
    indicator->setFixedWidth(fontMetrics().height() + 4);

    connect(titles, &QHeaderView::sectionClicked, this, &DbGrid::titleClick);
    connect(titles, &QHeaderView::sectionResized, this, &DbGrid::sectionResized);
    connect(m_model, &DbGridModel::cursorChanged, this, &DbGrid::cursorChanged);
    // Connected after setModel(), so on a reset the view's own slots run first and the widths are
    // applied to the rebuilt sections.
    connect(m_model, &QAbstractItemModel::modelReset, this, &DbGrid::applyWidths);
    // Lets the model fetch text still sitting in an open editor; an error from writing it goes
    // back to the caller.
    m_model->onUpdateRecord = [this] { handOverEditor(); };
}

DbGrid::~DbGrid()
{
    // The callback goes first, so that nothing set off by unbinding the source can reach the
    // half-destroyed grid through it.
    m_model->onUpdateRecord = nullptr;
    m_model->setDataSource(nullptr);
}

void DbGrid::setDataSource(dataset::DataSource* source)
{
    m_model->setDataSource(source);
    // Automatic widths depend on the fields, which may differ with the new source.
    applyWidths();
}

dataset::DataSource* DbGrid::dataSource() const
{
    return m_model->dataSource();
}

// ---- columns ----

void DbGrid::addColumn(const QString& fieldName, int width)
{
    m_model->addColumn(fieldName);
    // -1 stands for an automatic width, worked out anew at each applyWidths().
    m_widths.push_back(width < 0 ? -1 : width);
    applyWidths();
    syncToTable(false);
}

void DbGrid::clearColumns()
{
    m_model->clearColumns();
    m_widths.clear();
}

int DbGrid::columnCount() const
{
    return m_model->columnCount();
}

QString DbGrid::columnFieldName(int column) const
{
    return m_model->fieldName(column);
}

dataset::Field* DbGrid::columnField(int column) const
{
    return m_model->field(column);
}

QString DbGrid::columnTitle(int column) const
{
    return m_model->title(column);
}

void DbGrid::setColumnTitle(int column, const QString& title)
{
    m_model->setTitle(column, title);
}

int DbGrid::columnWidth(int column) const
{
    return horizontalHeader()->sectionSize(column);
}

void DbGrid::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= m_widths.size())
        return;
    // Negative widths become 0 here, so unlike in addColumn() they do not ask for an automatic
    // width.
    m_widths[column] = qMax(0, width);
    applyWidths();
}

int DbGrid::autoWidth(int column) const
{
    const dataset::Field* f = m_model->field(column);
    if (!f)
        return kDefaultWidth;
    const QFontMetrics fm = fontMetrics();
    // With a display width of 11, digits 7 pixels wide and a title of 60 pixels, the text needs 11
    // * 7 + 8 = 85 and the title 60 + 12 = 72, so the column gets 85. A field without a display
    // width counts as 10 characters.
    const int chars = f->displayWidth() > 0 ? f->displayWidth() : 10;
    const int text = chars * fm.horizontalAdvance(QLatin1Char('0')) + 8;
    const int title = horizontalHeader()->fontMetrics().horizontalAdvance(m_model->title(column)) + 12;
    return qMax(text, title);
}

// A re-read of the model forgets the sections' sizes; the grid keeps them.
void DbGrid::applyWidths()
{
    // resizeSection() emits sectionResized; without the flag the handler would store the computed
    // width over the -1 and the column would stop being automatic.
    m_applyingWidths = true;
    // Bounded by both counts, as the model and m_widths change one after the other in addColumn()
    // and clearColumns().
    for (int c = 0; c < m_widths.size() && c < m_model->columnCount(); ++c)
        horizontalHeader()->resizeSection(c, m_widths[c] >= 0 ? m_widths[c] : autoWidth(c));
    m_applyingWidths = false;
}

void DbGrid::sectionResized(int column, int, int newSize)
{
    // Dragging a title's edge replaces an automatic width with a fixed one.
    if (!m_applyingWidths && column >= 0 && column < m_widths.size())
        m_widths[column] = newSize;
}

// ---- following the table ----

void DbGrid::cursorChanged(bool moved)
{
    syncToTable(moved);
}

void DbGrid::syncToTable(bool scroll)
{
    QItemSelectionModel* selection = selectionModel();
    const int row = m_model->currentRow();
    const int columns = m_model->columnCount();
    // Setting the current index calls currentChanged() at once; the flag keeps it from taking this
    // for a user's move and moving the table again.
    m_syncing = true;
    if (row < 0 || columns == 0) {
        // m_column survives the clearing, since currentChanged() stores valid columns only. When
        // rows come back, the selection returns to the same column.
        if (currentIndex().isValid() || selection->hasSelection())
            selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        m_syncing = false;
        return;
    }
    // Clamped because columns may have been removed: a remembered column 5 with 3 columns left
    // becomes 2.
    const int column = qBound(0, currentIndex().isValid() ? currentIndex().column() : m_column, columns - 1);
    const QModelIndex target = m_model->index(row, column);
    if (currentIndex() != target || !selection->isSelected(target))
        selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
    if (!scroll)
        return;
    scrollTo(target, EnsureVisible);
    // Rows the user moved to are only scrolled into view; centring them would shift the rows under
    // the mouse or at each arrow key.
    if (!m_userMove)
        centreRow(row);
}

// The row in the middle of the visible rows, as far as the rows before it
// allow: the rows scroll by whole rows, so the top row is chosen.
void DbGrid::centreRow(int row)
{
    const int height = rowHeight(row);
    // The scroll bar's value is a row number only in ScrollPerItem mode. The height test also
    // prevents a division by zero.
    if (height <= 0 || verticalScrollMode() != ScrollPerItem)
        return;
    // A viewport of 200 pixels and rows of 20 show 10 rows; for row 50 the top row is 50 - 9 / 2 =
    // 46. For row 2 the result would be negative and is held at 0.
    const int visible = qMax(1, viewport()->height() / height);
    verticalScrollBar()->setValue(qMax(0, row - (visible - 1) / 2));
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        m_column = current.column();
    // Only a real move by the user goes on to the table. Changes made by syncToTable() or while
    // the model follows the table are left out, and so is a step sideways within the current row.
    if (m_syncing || m_model->following() || !current.isValid() || current.row() == m_model->currentRow())
        return;
    moveTableTo(current);
}

// The user moved to another row: the table goes there (finishing its edit),
// and the grid shows where the table came to rest.
void DbGrid::moveTableTo(const QModelIndex& target)
{
    dataset::Table* t = m_model->table();
    // Record number 0 means that there is nothing to go to, so the selection returns to the
    // table's row.
    const uint32_t recno = m_model->recordAt(target.row());
    if (!t || recno == 0) {
        syncToTable(true);
        return;
    }
    // Set before moveTo(), because the move can come back through cursorChanged() while it is
    // still running.
    m_userMove = true;
    try {
        t->moveTo(recno);
    } catch (...) {
        // The flag is dropped before the sync, so the row where the table stayed is centred. The
        // error box comes last, when the grid already agrees with the table.
        m_userMove = false;
        syncToTable(true);
        Application::showCurrentException();
        return;
    }
    syncToTable(true);
    m_userMove = false;
}

bool DbGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Cells are edited in the current row only.
    if (index.isValid() && index.row() != m_model->currentRow())
        return false;
    return QTableView::edit(index, trigger, event);
}

void DbGrid::cellEdited(QWidget* editor)
{
    if (userEdited(editor))
        return;
    // Marked before edit() is called: if that shows the row again, setEditorData() leaves a marked
    // editor alone and the first typed character is kept.
    editor->setProperty(kUserEdited, true);
    dataset::Table* t = m_model->table();
    if (!t)
        return;
    try {
        if (t->state() != DataSetState::Edit && t->state() != DataSetState::Insert)
            t->edit();
    } catch (...) {
        // Unmarked before closing, so that the rejected text can no longer be written.
        editor->setProperty(kUserEdited, false);
        closeCellEditor();
        Application::showCurrentException();
        return;
    }
    // edit() may return without an exception and still leave the table in another state; the
    // editor is then closed as after an error.
    if (t->state() != DataSetState::Edit && t->state() != DataSetState::Insert) {
        editor->setProperty(kUserEdited, false);
        closeCellEditor();
    }
}

void DbGrid::handOverEditor()
{
    if (QWidget* editor = m_delegate->editor())
        m_delegate->write(editor, m_delegate->editorIndex());
}

void DbGrid::closeCellEditor()
{
    // closeEditor() does not commit the value. Callers that want to keep it must call
    // handOverEditor() first; NoHint keeps the view from opening an editor in a neighbouring cell.
    if (QWidget* editor = m_delegate->editor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// ---- keys and mouse ----

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    dataset::Table* t = m_model->table();
    // Leaves out the keypad modifier, so that keys on the numeric keypad match Qt::NoModifier too.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!t) {
        QTableView::keyPressEvent(event);
        return;
    }
    const bool editing = t->state() == DataSetState::Edit || t->state() == DataSetState::Insert;
    const int key = event->key();
    // An empty table counts as being on its last row, so Down starts the first row there.
    const bool onLastRow = m_model->rowCount() == 0 || currentIndex().row() == m_model->rowCount() - 1;
    try {
        if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
            event->accept();
            // The typed text is written before the editor closes and before insert() leaves the
            // row. If writing fails, the catch block below runs and no row is inserted.
            handOverEditor();
            closeCellEditor();
            m_userMove = true;
            t->insert();
        } else if (key == Qt::Key_Down && mods == Qt::NoModifier && onLastRow) {
            event->accept();
            // An untouched new row at the end stays as it is.
            if (t->state() == DataSetState::Insert && !t->modified())
                return;
            handOverEditor();
            closeCellEditor();
            m_userMove = true;
            t->append();
        } else if (key == Qt::Key_Delete && mods == Qt::ControlModifier) {
            event->accept();
            if (t->isEmpty())
                return;
            // Closed without handing over, as the row is about to go. Declining the question still
            // leads to the sync at the end.
            closeCellEditor();
            if (confirmDelete(this))
                t->deleteRow();
        } else if (key == Qt::Key_Escape && mods == Qt::NoModifier && editing) {
            event->accept();
            // The editor's text is dropped together with the table's pending changes; handing it
            // over first would only write what cancel() discards.
            closeCellEditor();
            t->cancel();
        } else {
            QTableView::keyPressEvent(event);
            // If the view's current cell ended on a row where the table is not, the selection goes
            // back to the table's row.
            if (!m_syncing && currentIndex().row() != m_model->currentRow())
                syncToTable(true);
            return;
        }
    } catch (...) {
        syncToTable(true);
        m_userMove = false;
        Application::showCurrentException();
        return;
    }
    syncToTable(true);
    m_userMove = false;
}

void DbGrid::mousePressEvent(QMouseEvent* event)
{
    // The base class turns the press into currentChanged(), so the table has already moved when
    // this returns.
    QTableView::mousePressEvent(event);
    // After a move that re-read the rows the press may have selected another cell.
    syncToTable(false);
}

} // namespace ui
