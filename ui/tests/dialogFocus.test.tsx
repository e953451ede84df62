import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { Dialog } from '../common/Dialog';

/** A page with an opener button, a dialog with two fields, and a confirmation that can open over it. */
function Page() {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Открыть
      </button>
      <button type="button">Под окном</button>
      {open && (
        <Dialog
          layer={{ z: 10, dim: 0.8 }}
          card={{ role: 'dialog', 'aria-label': 'Редактор' }}
          onClose={() => setOpen(false)}
          closeAt="close"
        >
          <input aria-label="Имя" />
          <input aria-label="Почта" />
          <button type="button" onClick={() => setAsking(true)}>
            Спросить
          </button>
        </Dialog>
      )}
      {asking && (
        <ConfirmDialog
          tone="red"
          heading="Точно?"
          confirmLabel="Да"
          busyLabel="..."
          busy={false}
          onCancel={() => setAsking(false)}
          onConfirm={() => setAsking(false)}
        >
          Вопрос
        </ConfirmDialog>
      )}
    </>
  );
}

const active = () => document.activeElement as HTMLElement;
const named = () => active().getAttribute('aria-label') ?? active().getAttribute('title') ?? active().textContent;

/** Opens the dialog with Enter (keyboard) or a click (mouse) on its opener, as the player would. */
function openBy(how: 'keyboard' | 'mouse') {
  const opener = screen.getByText('Открыть');
  opener.focus();
  if (how === 'keyboard') fireEvent.keyDown(opener, { key: 'Enter' });
  else fireEvent.pointerDown(opener);
  fireEvent.click(opener);
}

describe('dialog focus', () => {
  it.each([
    ['keyboard', 'Имя'],
    ['mouse', 'Редактор'],
  ] as const)('opened by %s, the focus goes to %s', (how, first) => {
    render(<Page />);
    openBy(how);
    expect(named()).toBe(first);
  });

  it('Tab past the last control comes round to the first, Shift+Tab from the first to the last', () => {
    render(<Page />);
    openBy('keyboard');
    const dialog = screen.getByRole('dialog');
    const controls = [...dialog.querySelectorAll<HTMLElement>('button, input')];
    expect(controls.map((c) => c.getAttribute('aria-label') ?? c.getAttribute('title') ?? c.textContent)).toEqual([
      'Закрыть',
      'Имя',
      'Почта',
      'Спросить',
    ]);
    controls.at(-1)!.focus();
    fireEvent.keyDown(active(), { key: 'Tab' });
    expect(named()).toBe('Закрыть');
    fireEvent.keyDown(active(), { key: 'Tab', shiftKey: true });
    expect(named()).toBe('Спросить');
  });

  it('focus that lands beneath the dialog is taken back into it', () => {
    render(<Page />);
    openBy('keyboard');
    screen.getByText('Под окном').focus();
    expect(screen.getByRole('dialog').contains(active())).toBe(true);
  });

  it('a confirmation over the dialog holds the focus, then gives it back to its opener, then the dialog to its own', () => {
    render(<Page />);
    openBy('keyboard');
    screen.getByText('Спросить').focus();
    fireEvent.keyDown(active(), { key: 'Enter' });
    fireEvent.click(screen.getByText('Спросить'));
    const confirm = screen.getByRole('alertdialog');
    expect(named()).toBe('Отмена');
    // Beneath the confirmation the editor's fields are out of reach.
    screen.getByLabelText('Имя').focus();
    expect(confirm.contains(active())).toBe(true);

    fireEvent.click(screen.getByText('Отмена'));
    expect(named()).toBe('Спросить');
    fireEvent.click(screen.getByTitle('Закрыть'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(named()).toBe('Открыть');
  });
});
