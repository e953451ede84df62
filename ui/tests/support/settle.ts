import { act } from '@testing-library/react';

/** Lets the promise chains already under way run to their end, inside act so React applies what they set. */
export async function settle(rounds = 20): Promise<void> {
  await act(async () => {
    for (let i = 0; i < rounds; i++) await Promise.resolve();
  });
}
