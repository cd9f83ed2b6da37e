// The start-at-login switch of the settings page: it follows the autostart entry's presence,
// turns it on and off, and a failure says so and leaves the switch as the file stands.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { demarrerServeur, dossierTemporaire, lancerNavigateur, ouvrirPageReglages } from './aides.mjs';

let navigateur;
let serveur;
const config = dossierTemporaire();
const autostart = join(config, 'autostart');
const entree = join(autostart, 'org.quillmarsh.Quillmarsh.desktop');

before(async () => {
  navigateur = await lancerNavigateur();
  serveur = await demarrerServeur({ env: { XDG_CONFIG_HOME: config } });
});

after(async () => {
  await navigateur?.close();
  await serveur?.nettoyer();
  rmSync(config, { recursive: true, force: true });
});

async function avis(page, texte) {
  await page.locator('#avis', { hasText: texte }).waitFor();
  return page.locator('#avis').evaluate((e) => e.classList.contains('erreur'));
}

test('the switch turns the autostart entry on and off', async () => {
  const onglet = await ouvrirPageReglages(navigateur, serveur);
  try {
    const { page } = onglet;
    const interrupteur = page.getByRole('switch', { name: 'Start Quillmarsh when I log in' });
    assert.equal(await onglet.visible('#s-connexion'), true);
    assert.equal(await page.locator('#t-connexion').textContent(), 'Start at login');
    assert.equal(await interrupteur.isChecked(), false);

    await interrupteur.click();
    assert.equal(await avis(page, 'Start at login is on.'), false);
    assert.equal(await interrupteur.isChecked(), true);
    assert.match(readFileSync(entree, 'utf8'), /^Exec=env QUILLMARSH_CONNEXION=1 quillmarsh$/m);

    await interrupteur.click();
    assert.equal(await avis(page, 'Start at login is off.'), false);
    assert.equal(await interrupteur.isChecked(), false);
    assert.equal(existsSync(entree), false);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('the page shows an entry already there; a failure leaves the switch as the file is', async () => {
  mkdirSync(autostart, { recursive: true });
  writeFileSync(entree, '[Desktop Entry]\nType=Application\nExec=quillmarsh\n');
  const onglet = await ouvrirPageReglages(navigateur, serveur);
  try {
    const { page } = onglet;
    const interrupteur = page.locator('#connexion');
    assert.equal(await interrupteur.isChecked(), true);

    // A file where the autostart folder should be: the entry cannot be written.
    rmSync(autostart, { recursive: true });
    writeFileSync(autostart, 'not a folder');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => !document.getElementById('connexion').checked);
    await interrupteur.click();
    assert.equal(await avis(page, `Could not turn on start at login: ${autostart} cannot be written.`), true);
    assert.equal(await interrupteur.isChecked(), false);
    assert.equal(await interrupteur.isDisabled(), false);
    assert.equal(readFileSync(autostart, 'utf8'), 'not a folder');
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
    rmSync(autostart, { recursive: true, force: true });
  }
});
