/*
 * Ties a line edit to one table field through m_link, which is given two callbacks: showValue()
 * brings the field's text into the box, handOver() takes the typed text back to the field.
 * userEdited() announces the change in between.
 */
#include "ui/db_edit.h"

#include "dataset/fields.h"
#include "ui/application.h"

namespace ui {

namespace {
constexpr int kNoLimit = 32767; // QLineEdit's own default
}

DbEdit::DbEdit(QWidget* parent) : QLineEdit(parent), m_link([this] { showValue(); }, [this] { handOver(); })
{
    setReadOnly(true);
    // textEdited is emitted for typing but not for setText(), so showing a value never starts an
    // edit.
    connect(this, &QLineEdit::textEdited, this, &DbEdit::userEdited);
}

DbEdit::~DbEdit() = default;

void DbEdit::setDataSource(dataset::DataSource* source)
{
    m_link.setDataSource(source);
}

void DbEdit::setDataField(const QString& fieldName)
{
    m_link.setFieldName(fieldName);
}

void DbEdit::showValue()
{
    dataset::Field* f = m_link.field();
    QString text;
    try {
        text = m_link.fieldText();
    } catch (...) {
        // Shown from a notification: the table's own operation reports its errors.
    }
    // The limit is set before the text: a shorter limit left from another field would cut the new
    // value.
    setMaxLength(f && f->kind() == dataset::FieldKind::String && f->size() > 0 ? f->size() : kNoLimit);
    setText(text);
    setReadOnly(f == nullptr);
}

void DbEdit::userEdited()
{
    if (m_link.modified())
        return;
    try {
        m_link.beginUserChange();
    } catch (...) {
        Application::showCurrentException();
    }
}

void DbEdit::handOver()
{
    dataset::Field* f = m_link.field();
    if (!f)
        return;
    const QString typed = text();
    if (typed == QString::fromStdString(f->asString()))
        return;
    f->setAsString(typed.toStdString());
}

} // namespace ui
